#pragma once
// The one way text leaves `portlark` for a person: answers, refusals, error
// sentences, prompts, the owner check's lines and a job's live lines. Every
// writer here shows each control character except line end and tab escaped
// (pl-core's terminal_safe: C0, DEL, C1, U+2028/9, the bidirectional
// controls), so a name from a cloned project, a hand-edited record or a
// program's output can never move the cursor, clear the screen, set the
// clipboard or reorder a line. Portlark's own sentences hold no control
// characters, so nothing is exempt. Nothing else in the command line writes
// to standard output or standard error (a test holds it to that); the MCP
// server's messages are JSON, whose writer escapes the same characters.

#include <memory>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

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

// The text as out writes it, for an answer that carries what a person reads
// inside JSON (a plan's text): line ends and tabs kept, the rest escaped.
std::string shown(std::string_view text);
// What job_line writes of a line's text.
std::string colours_kept(std::string_view text);
// A stored text shown inside one line of an answer (a name in a row, a
// title after "Approved"): its line ends and tabs are written visibly as
// well, so a record cannot break the row it sits in.
std::string one_line(std::string_view text);

}  // namespace pl::cli::sink
