#include "cairo_lib.hpp"

#include "pl/base/shared_lib.hpp"

namespace pl::package::raster {

namespace {

const CairoApi* load() {
  shared_lib::Symbols lib("libcairo.so.2");
  static CairoApi api;
#define PL_CAIRO_TAKE(name) lib.take("cairo_" #name, api.name);
  PL_CAIRO_FUNCTIONS(PL_CAIRO_TAKE)
#undef PL_CAIRO_TAKE
  return lib.complete() ? &api : nullptr;
}

}  // namespace

const CairoApi* cairo_api() {
  static const CairoApi* const loaded = load();
  return loaded;
}

}  // namespace pl::package::raster
