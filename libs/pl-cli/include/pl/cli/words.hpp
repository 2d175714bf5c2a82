#pragma once
// Small texts shared by the commands' answers.

#include <optional>
#include <string>
#include <string_view>

#include "pl/detect/source.hpp"
#include "pl/base/error.hpp"
#include "pl/model/platform.hpp"

namespace pl::cli {

// "Tauri", "Next.js", ...; an `other` stack's own text.
std::string stack_name(const model::Stack& stack);
// What the person typed for a new product, classified (folder, ready-made
// file, GitHub or other git repository), or the sentence saying what can be added.
Result<detect::source::ImportInput> import_input(std::string_view text, std::optional<std::string> branch);
// Left-aligned in `width` characters (not bytes); a longer text is kept whole.
std::string padded(std::string_view s, size_t width);

}  // namespace pl::cli
