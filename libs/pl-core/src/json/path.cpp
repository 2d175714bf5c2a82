#include "pl/json/path.hpp"

#include "pl/json/codec.hpp"

namespace pl::json {

Status Codec<std::filesystem::path>::read(In in, std::filesystem::path& out) { return read_path(in, out); }
void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& p) { w.string(p.native()); }
Value Codec<std::filesystem::path>::to_value(const std::filesystem::path& p) { return Value(p.native()); }

}  // namespace pl::json
