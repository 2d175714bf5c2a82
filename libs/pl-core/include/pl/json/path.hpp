#pragma once
// The JSON form of file-system paths: a string, "path string" when reading.
// Kept apart from codec.hpp so that records without paths do not pull in <filesystem>.

#include <filesystem>

#include "pl/json/codec.hpp"

namespace pl::json {

Status read_path(In in, std::filesystem::path& out);

template <>
struct Codec<std::filesystem::path> {
  static Status read(In in, std::filesystem::path& out) { return read_path(in, out); }
  static void write(Writer& w, const std::filesystem::path& p) { w.string(p.native()); }
  static Value to_value(const std::filesystem::path& p) { return Value(p.native()); }
};

}  // namespace pl::json
