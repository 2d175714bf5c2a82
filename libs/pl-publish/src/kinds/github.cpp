#include "pl/publish/kinds/github.hpp"

#include <cstdlib>

#include "pl/base/text.hpp"

namespace pl::publish::github {

std::string gh_program() {
  const char* v = std::getenv("PORTLARK_GH");
  if (v && text::is_utf8(v) && !text::trim_unicode(v).empty()) return v;
  return "gh";
}

}  // namespace pl::publish::github
