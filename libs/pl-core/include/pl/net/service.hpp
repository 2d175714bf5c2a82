#pragma once
// A web service Portlark talks to: the name its address is overridden by in
// tests (`http::set_base_for_tests`) and its real base address. The code that
// uses a service defines it once, next to that code.
#include <string_view>

namespace pl::http {

struct Service {
  std::string_view name;     // e.g. "netlify"
  std::string_view address;  // scheme and host (and a fixed path), no final slash
};

}  // namespace pl::http
