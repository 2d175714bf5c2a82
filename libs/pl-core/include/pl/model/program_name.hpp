#pragma once
// The file name of a program as a command names it.

#include <string_view>

namespace pl::model {

// The text after the last "/", or all of it.
std::string_view program_name(std::string_view program);

}  // namespace pl::model
