#pragma once
// The packaging request as the window's Package tab sends it, completed where
// the tab may leave the input out.

#include "pl/model/product.hpp"
#include "pl/package/start/request.hpp"

namespace pl {
class Context;
}

namespace pl::desktop {

// A "zip" request without an input packs the first file of the newest
// succeeded build that is still there, unless that build made an app (by
// kind "app" or an ".app" path) or the product's expected app folder exists:
// then the library packs the app. Every other request comes back unchanged.
package::start::PackageRequest fill_input(const Context& ctx, const model::Product& product,
                                          package::start::PackageRequest request);

}  // namespace pl::desktop
