#pragma once
// What removing Portlark's own data would free, in words for the listing.

#include <cstdint>
#include <string>

namespace pl::remove_data {

// Decimal units, the unit chosen before rounding: "999 bytes", "1 KB",
// "1000 KB" (999,999 bytes), "1 MB", "2.5 GB" (one decimal for GB only).
std::string size_text(uint64_t bytes);

}  // namespace pl::remove_data
