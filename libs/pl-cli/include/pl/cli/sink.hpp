#pragma once
// How `portlark` hands what a person reads to the one sink of every program
// (pl/base/sink.hpp): answers, refusals, error sentences, prompts, the owner
// check's lines and a job's live lines, every control character but line end
// and tab shown escaped. What is the command line's own is what a closed
// standard output does: the jobs this process started are stopped and it
// ends quietly. Nothing else in the command line writes to standard output
// or standard error (a test holds it to that); the MCP server's messages are
// JSON, whose writer escapes the same characters.

#include <memory>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/base/sink.hpp"

namespace pl::jobs {
class JobManager;
}

namespace pl::cli::sink {

// Standard output, escaped and flushed. When the reader has gone (EPIPE) the
// jobs handed to stop_on_closed_pipe are stopped (within the grace time, as
// on a stop signal) and the process ends quietly with kClosedPipeExit.
void out(std::string_view text);
// Standard error, escaped and flushed; a closed standard error is ignored.
void err(std::string_view text);
// Standard output, escaped and flushed, a failed write given back instead of
// ending the process: prompts and the lines around them, which a terminal
// that went away must not turn into a stop of other work.
Status try_out(std::string_view text);
// One live line of a job after its prefix ("> " or two spaces) and with a
// line end: the colour sequences (ESC [ digits and ; or : then m) stay, so a
// tool's colours show; every other control, an OSC 52, a screen clear or a
// cursor move included, is shown escaped.
void job_line(std::string_view prefix, std::string_view text);
// The jobs to stop when standard output's reader has gone.
void stop_on_closed_pipe(const std::shared_ptr<jobs::JobManager>& jobs);

// The text as out writes it (an answer that carries what a person reads
// inside JSON, a plan's text), what job_line writes of a line's text, and a
// stored text shown inside one line of an answer: the sink's own.
using pl::sink::colours_kept;
using pl::sink::one_line;
using pl::sink::shown;

}  // namespace pl::cli::sink
