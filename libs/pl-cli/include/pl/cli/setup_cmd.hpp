#pragma once
// `portlark setup`: the product's setup file in its project folder
// (.toviklabs/portlark.json): how it stands, saving this Mac's setup into it,
// or taking the project's after the person types yes at their own terminal.

#include <string_view>

#include "pl/base/error.hpp"
#include "pl/cli/confirm.hpp"

namespace pl {
class Context;
}

namespace pl::cli::setup_cmd {

// `save` is looked at before `load`; neither shows the status.
Status run(Context& ctx, std::string_view product, bool save, bool load, bool json,
           const Confirm& confirm);

}  // namespace pl::cli::setup_cmd
