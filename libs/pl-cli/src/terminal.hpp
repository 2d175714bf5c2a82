#pragma once
// The person's own terminal: the test for it, prompts, and reading one typed
// line, with the echo off for passwords.

#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::cli::terminal {

// Standard input and standard output are both terminals.
bool own_terminal();

// Standard input to its end, or its first `limit` bytes when it holds more.
Result<std::string> read_piped(size_t limit);

// A line typed after a prompt that the terminal may not show.
struct Typed {
  enum class End {
    line,         // the person pressed Return
    input_ended,  // end of input before the line end
    failed,       // the terminal could not be set or read
  };
  End end = End::failed;
  std::string text;  // only with End::line; the caller zeroes it after use
};

// Writes the prompt (through the sink) and reads one line from standard input. With echo off,
// the typed characters are not shown and a line end is written after the
// line. The terminal's settings come back on every way out: Ctrl+C or another
// stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while waiting ends the
// program with "Stopped." and exit status 130, as stopping a followed job
// does, once the terminal is as it was; Ctrl+Z gives the terminal back while
// suspended and asks again on return.
Typed read_typed(std::string_view prompt, bool echo);

}  // namespace pl::cli::terminal
