#include "cairo_lib.hpp"

#include <dlfcn.h>

namespace pl::package::raster {

namespace {

const CairoApi* load() {
  // Never closed: surfaces may live until the process ends.
  void* handle = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static CairoApi api;
  bool all = true;
#define PL_CAIRO_TAKE(name)                                                                 \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, "cairo_" #name)); \
  all = all && api.name != nullptr;
  PL_CAIRO_FUNCTIONS(PL_CAIRO_TAKE)
#undef PL_CAIRO_TAKE
  return all ? &api : nullptr;
}

}  // namespace

const CairoApi* cairo_api() {
  static const CairoApi* const loaded = load();
  return loaded;
}

}  // namespace pl::package::raster
