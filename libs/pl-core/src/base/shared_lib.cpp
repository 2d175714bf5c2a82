#include "pl/base/shared_lib.hpp"

#include <dlfcn.h>

namespace pl::shared_lib {

Symbols::Symbols(const char* soname, Scope scope)
    : handle_(::dlopen(soname, RTLD_NOW | (scope == Scope::global ? RTLD_GLOBAL : RTLD_LOCAL))),
      scope_(scope),
      complete_(handle_ != nullptr) {}

void* Symbols::find(const char* name) const {
  if (!handle_) return nullptr;
  return ::dlsym(scope_ == Scope::global ? RTLD_DEFAULT : handle_, name);
}

}  // namespace pl::shared_lib
