// Size texts of the data-removal listing.
#include "pl/eco/remove_data.hpp"

#include <fmt/format.h>

namespace pl::remove_data {

namespace {

// Whole units, halves up; only called below a gigabyte, so nothing overflows.
uint64_t rounded(uint64_t bytes, uint64_t unit) { return (bytes + unit / 2) / unit; }

}  // namespace

std::string size_text(uint64_t bytes) {
  constexpr uint64_t kGb = 1'000'000'000;
  constexpr uint64_t kMb = 1'000'000;
  constexpr uint64_t kKb = 1'000;
  if (bytes >= kGb) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGb));
  if (bytes >= kMb) return fmt::format("{} MB", rounded(bytes, kMb));
  if (bytes >= kKb) return fmt::format("{} KB", rounded(bytes, kKb));
  return fmt::format("{} bytes", bytes);
}

}  // namespace pl::remove_data
