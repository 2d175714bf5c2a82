#pragma once
// The JSON form of file-system paths: a JSON string ("path string" when
// something else stands there).

#include <filesystem>

#include "pl/json/codec.hpp"

namespace pl::json {

// True when the path's bytes are valid UTF-8, so that it can be stored as JSON text.
bool path_is_utf8(const std::filesystem::path& p);
// Fails with "path contains invalid UTF-8 characters" (a JSON error of writing).
Status check_path_utf8(const std::filesystem::path& p);

template <>
struct Codec<std::filesystem::path> {
  static Status read(In in, std::filesystem::path& out);
  // A path that is not valid UTF-8 is written with U+FFFD for each bad
  // sequence, so the output stays JSON; writers of stored documents refuse
  // such paths beforehand (check_path_utf8 and the records' check_paths).
  static void write(Writer& w, const std::filesystem::path& p);
  static Value to_value(const std::filesystem::path& p);
};

}  // namespace pl::json
