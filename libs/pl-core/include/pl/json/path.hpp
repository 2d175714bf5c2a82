#pragma once
// The JSON form of file-system paths: a string, "path string" when reading.
// Kept apart from record.hpp so that records without paths do not pull in <filesystem>.

#include <filesystem>

#include "pl/json/record.hpp"

namespace pl::json {

Status read_path(In in, std::filesystem::path& out);

template <>
struct Codec<std::filesystem::path> {
  static Status read(In in, std::filesystem::path& out);
  static void write(Writer& w, const std::filesystem::path& p);
  static Value to_value(const std::filesystem::path& p);
};

}  // namespace pl::json
