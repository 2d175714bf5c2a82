#pragma once
// Running a program without some of this process's environment: for asking
// a tool its built-in defaults, untouched by settings the environment holds.

#include <functional>
#include <string_view>

#include "pl/runner/run.hpp"

namespace pl::runner {

// run(), leaving out every inherited variable for which `drop` answers true;
// the command's and the options' own variables are still set.
Result<RunOutcome> run_without(const model::CommandSpec& cmd, const fs::path& base, RunOptions opts,
                               const LineSink& sink, const std::function<bool(std::string_view)>& drop);

}  // namespace pl::runner
