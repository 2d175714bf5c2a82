#include "pl/base/shared_lib.hpp"

#include <dlfcn.h>

namespace pl::shared_lib {

Symbols::Symbols(const char* soname)
    : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), complete_(handle_ != nullptr) {}

void* Symbols::find(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace pl::shared_lib
