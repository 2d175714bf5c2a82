#pragma once
// Small texts shared by the commands' answers.

#include <string>

#include "pl/model/platform.hpp"

namespace pl::cli {

// "Tauri", "Next.js", ...; an `other` stack's own text.
std::string stack_name(const model::Stack& stack);

}  // namespace pl::cli
