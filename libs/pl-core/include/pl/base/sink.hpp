#pragma once
// The one way text leaves any of Portlark's programs for a person: `portlark`
// and its MCP server, the window's shell, `pl-llm`, `tovik-connect`,
// `portlark-open`. Every writer here shows each control character except line
// end and tab escaped (terminal_safe of pl/base/text.hpp: C0, DEL, C1,
// U+2028/9, the bidirectional controls), so a name from a cloned project, a
// hand-edited record, an agent's id, a model's answer or a program's output
// can never move the cursor, clear the screen, set the clipboard or reorder a
// line. Portlark's own sentences hold no control characters, and JSON is
// written with them escaped already, so nothing is exempt. Nothing else in
// the programs and libraries writes to standard output or standard error (a
// test holds them to that).

#include <cstdio>
#include <string>
#include <string_view>

namespace pl::sink {

enum class To { out, err };

// The text as every writer here writes it: line ends and tabs kept, every
// other control character escaped.
std::string shown(std::string_view text);
// A text shown inside one line (a name in a row, a title after "Approved"):
// its line ends and tabs are written visibly as well, so it cannot break
// the row it sits in.
std::string one_line(std::string_view text);
// A tool's line as a job shows it live: the colour sequences (ESC [ digits
// and ; or : then m) stay, so its colours show, and end before the line
// does; every other control, an OSC 52, a screen clear or a cursor move
// included, is shown escaped.
std::string colours_kept(std::string_view text);

// Writes shown(text) and flushes. False, with errno set, when it did not all
// go out (a closed pipe: EPIPE).
bool write(To to, std::string_view text);
// The same on a stream a caller was handed (a test's pipe, a file).
bool write(std::FILE* to, std::string_view text);
// A job's live line: the prefix shown, the text with its colours kept
// (colours_kept), a line end.
bool write_job_line(To to, std::string_view prefix, std::string_view text);
// Whatever the standard streams still hold goes out (before the process ends).
void flush();

}  // namespace pl::sink
