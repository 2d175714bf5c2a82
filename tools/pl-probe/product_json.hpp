#pragma once
// A product given to a verb as JSON text or as a file holding it. A product
// written by hand may leave out what the rules under test never read (id,
// root, source, dates, target names and build commands, labels); those get
// neutral values before the product is read.

#include <string>

#include "pl/base/error.hpp"
#include "pl/model/product.hpp"

namespace probe {

// Text starting with "{" is the JSON itself; anything else names a file.
pl::Result<pl::model::Product> product_from_json(const std::string& text_or_file);

}  // namespace probe
