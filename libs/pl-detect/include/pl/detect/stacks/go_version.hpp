#pragma once
// The version a Go program prints: a `main` package that declares a string
// variable `version` or `Version` (`var version = "dev"`, `var Version
// string`, alone or in a var block) gets the release's version through the
// linker's `-X main.version=...`, merged into the command's own -ldflags.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pl/model/command.hpp"

namespace pl::detect::stacks::go {

namespace fs = std::filesystem;

// The names among "version" and "Version" that the source declares as
// package-level variables the linker can set: of type string, either without
// a value or with a string literal. Comments, strings and function bodies are
// passed over; in source order, each once.
std::vector<std::string> version_variables(std::string_view source);

// The same for the main package in a folder: its .go files that a plain build
// takes on this machine and that say `package main`. Unreadable files are
// passed over.
std::vector<std::string> package_version_variables(const fs::path& folder);

// For a `go build` command run in `root` (the command's own folder and any -C
// applied): adds `-X main.NAME=VERSION` for each variable the built main
// packages declare ("." or a relative folder, "./cmd/..." each main package
// below it; an import path is not looked into), into the -ldflags already
// given or a new one. A name the flags already set is left as the person set
// it. Whether anything was added.
bool stamp_version(model::CommandSpec& cmd, const fs::path& root, std::string_view version);

}  // namespace pl::detect::stacks::go
