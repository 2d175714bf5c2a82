#pragma once
// pl-probe AREA VERB [ARGS...]: verbs.def names every area's handler. A
// handler prints its result on standard output and returns the exit status;
// fail() prints an error's display text.

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/host.hpp"

namespace probe {

using Args = std::span<const std::string>;
using Handler = int (*)(std::string_view verb, Args args);

// Prints the display text as one line on standard error; returns 1.
int fail(const pl::Error& e);
int fail(std::string_view text);
// Prints text (no newline added) on standard output; returns 0.
int print(std::string_view text);
int println(std::string_view text);
// Usage error for an area: prints its usage, returns 2.
int usage(std::string_view area);

// Simple option reading: `--name value` pairs and repeated options.
std::optional<std::string> option(Args args, std::string_view name);
std::vector<std::string> options(Args args, std::string_view name);
bool flag(Args args, std::string_view name);
// `--name N`: N milliseconds (at most 2^40); none when the option is absent;
// `bad` set when its value is not such a number.
std::optional<std::chrono::milliseconds> ms_option(Args args, std::string_view name, bool& bad);
// The arguments that are neither options (with their values) nor flags.
std::vector<std::string> positional(Args args, std::initializer_list<std::string_view> valued);
// `--host WORD` ("macos", "linux", "windows"): the machine a build is checked
// for; this one without the option, none for any other word.
std::optional<pl::model::Host> host_option(Args args);

// The web options, global before AREA and also read by areas that send
// requests: `--ca FILE` trusts a test CA, `--base SERVICE=URL` points a web
// service at another address. False when one is malformed.
bool apply_web_options(Args args);

}  // namespace probe

namespace probe::area {
#define PL_PROBE_AREA(area, handler, usage) int handler(std::string_view verb, Args args);
#define PL_PROBE_VERBS(area, verbs, handler, usage) int handler(std::string_view verb, Args args);
#include "verbs.def"
#undef PL_PROBE_AREA
#undef PL_PROBE_VERBS
}  // namespace probe::area
