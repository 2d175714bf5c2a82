#pragma once
// The names every recogniser uses unqualified: the file tests and the model's
// commands, platforms and stacks.

#include "pl/base/fsx.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"

namespace pl::detect::stacks {

using fsx::is_dir;
using fsx::is_file;
using model::CommandSpec;
using model::Platform;
using model::Stack;

}  // namespace pl::detect::stacks
