#pragma once
// Process-wide start-up and the rules for threads.

#include <functional>
#include <string>

namespace pl {

// Connector: the agent connector, whose answers keep keys in byte order too.
enum class FrontEnd { Cli, Desktop, Helper, Probe, Connector };

// Called first in every main: SIGPIPE ignored (children get the default back),
// libsodium started, the JSON object order of the program (libcurl: at first use).
// Both are defined with the opened library (src/library/process_init.cpp), above
// `json`, so base itself needs nothing above it.
void process_init(FrontEnd front_end);
FrontEnd front_end();

// Runs body and turns any exception into "internal error: " + what(); for
// thread entries and job boundaries. Returns that text, or empty when none.
// The text is handed to the internal-error hook first, on the failing thread.
std::string catch_all(const std::function<void()>& body);

// Called by catch_all with the text of every internal error, from any thread.
using InternalErrorHook = std::function<void(const std::string& text)>;
// Installs a hook for the whole process and gives back the one it replaces
// (empty at start), so a new hook can pass each error on to the old one.
InternalErrorHook set_internal_error_hook(InternalErrorHook hook);

// Flushes the standard streams and ends the process without running static
// destructors (threads may still be using process-wide state).
[[noreturn]] void exit_now(int code);

}  // namespace pl
