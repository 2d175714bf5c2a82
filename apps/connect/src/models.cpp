#include "tovik/detect.hpp"

namespace tovik::detect {

// No local model server is looked for yet; the detect answer lists none.
pl::json::Array models(const Env&) { return {}; }

}  // namespace tovik::detect
