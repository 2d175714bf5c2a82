#include "testkit/scoped_env.hpp"

#include <cstdlib>

namespace testkit {

ScopedEnv::ScopedEnv(const Env& env) {
  for (const auto& [key, value] : env) {
    const bool remove = !key.empty() && key[0] == '-';
    const std::string name = remove ? key.substr(1) : key;
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (remove)
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

}  // namespace testkit
