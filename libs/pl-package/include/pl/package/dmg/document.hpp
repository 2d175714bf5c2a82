#pragma once
// The per-product document "dmg-layout": a product's disk-image layout.

#include <string_view>

#include "pl/package/dmg/layout.hpp"

namespace pl::store {
class Store;
}

namespace pl::package::dmg {

// The stored layout unchanged (not validated), or the default for the
// product's name when none is stored. Store errors and an unknown product
// are passed on.
Result<DmgLayout> layout_of(const store::Store& store, std::string_view product_id);

// Validates the layout and replaces the document; a refused layout leaves
// the stored one as it was.
Status save_layout(const store::Store& store, std::string_view product_id, const DmgLayout& layout);

}  // namespace pl::package::dmg
