#pragma once
// What removing a product or tidying after products that left the library
// took away, and the two file tests both rest on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/json/path.hpp"

namespace pl::cleanup {

namespace fs = std::filesystem;

// Anything touched this recently stays: an add or a run in progress may still
// be creating it before its product reaches the library.
inline constexpr std::chrono::seconds kTidyGrace{600};

struct Removed {
  std::vector<std::string> products;  // the removed id, or the product folders a tidy deleted
  std::vector<fs::path> samples;      // sample copy folders deleted
  uint64_t jobs = 0;
  uint64_t approvals = 0;
  uint64_t secrets = 0;
  friend bool operator==(const Removed&, const Removed&) = default;
};

// Whether the path (a link followed), or for a folder any entry directly in
// it, was changed less than `grace` ago. Anything whose time cannot be read,
// or lies in the future, counts as recent, so it is kept.
bool recently_touched(const fs::path& path, std::chrono::nanoseconds grace);
// The canonical path with every link resolved, or the path as given.
fs::path real(const fs::path& path);
// The product id an environment secret's account belongs to: the text after
// "env:" up to the next ":" (or the end); none for accounts of other services.
std::optional<std::string_view> env_secret_product(std::string_view account);

}  // namespace pl::cleanup

template <>
struct pl::json::Record<pl::cleanup::Removed> {
  using T = pl::cleanup::Removed;
  static constexpr std::string_view name = "Removed";
  static constexpr auto fields = std::make_tuple(
      Field<&T::products>{"products", Need::Default}, Field<&T::samples>{"samples", Need::Default},
      Field<&T::jobs>{"jobs", Need::Default}, Field<&T::approvals>{"approvals", Need::Default},
      Field<&T::secrets>{"secrets", Need::Default});
};
