/*
 * Loads and stores a product's DMG layout as a store document: a product without a saved one gets
 * a default that carries its name, and a layout is written only after both checks pass.
 */
#include "pl/package/dmg/document.hpp"

#include "pl/json/json.hpp"
#include "pl/store/store.hpp"

namespace pl::package::dmg {

Result<DmgLayout> layout_of(const store::Store& store, std::string_view product_id) {
  auto stored = PL_TRY(store.doc<DmgLayout>(product_id, kDocument));
  if (stored) return std::move(*stored);
  auto product = PL_TRY(store.product(product_id));
  return DmgLayout::default_for(product.name);
}

Status save_layout(const store::Store& store, std::string_view product_id, const DmgLayout& layout) {
  PL_TRY(validate(layout));
  PL_TRY(check_writable(layout));
  return store.put_doc(product_id, kDocument, layout);
}

}  // namespace pl::package::dmg
