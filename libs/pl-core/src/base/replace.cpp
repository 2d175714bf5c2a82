#include "pl/base/replace.hpp"

namespace pl::text {

std::string replace_all(std::string_view s, std::string_view what, std::string_view with) {
  if (what.empty()) return std::string(s);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(what, at)) != std::string_view::npos; at = hit + what.size())
    out.append(s.substr(at, hit - at)).append(with);
  out.append(s.substr(at));
  return out;
}

}  // namespace pl::text
