// The one writer of what a person reads, in every program: each control
// character but line end and tab shown escaped before the bytes go out.
#include "pl/base/sink.hpp"

#include "pl/base/text.hpp"

namespace pl::sink {

namespace {

std::FILE* stream(To to) { return to == To::out ? stdout : stderr; }

// The only raw write of the programs: text already made safe, flushed.
bool write_safe(std::FILE* to, std::string_view safe) {
  if (!safe.empty() && std::fwrite(safe.data(), 1, safe.size(), to) != safe.size()) return false;
  return std::fflush(to) == 0;
}

// Where a colour sequence starting at text[at] (an ESC) ends, or npos when
// none starts there: ESC, "[", digits, ";" or ":", then "m".
size_t colour_end(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at + 1] != '[') return std::string_view::npos;
  for (size_t i = at + 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return std::string_view::npos;
  }
  return std::string_view::npos;
}

constexpr std::string_view kColourOff = "\x1b[0m";

}  // namespace

std::string shown(std::string_view text) { return text::terminal_safe(text, true); }

std::string one_line(std::string_view text) { return text::terminal_safe(text, false); }

std::string colours_kept(std::string_view text) {
  std::string kept;
  size_t from = 0;  // the start of what is not written yet
  bool coloured = false;
  for (size_t at = text.find('\x1b'); at != std::string_view::npos; at = text.find('\x1b', at + 1)) {
    const size_t end = colour_end(text, at);
    if (end == std::string_view::npos) continue;
    // Cut at an ESC, so no UTF-8 sequence is split.
    kept += shown(text.substr(from, at - from));
    kept.append(text.substr(at, end - at));
    coloured = true;
    from = end;
    at = end - 1;
  }
  kept += shown(text.substr(from));
  // A colour left on (or text set invisible) never reaches the lines after it.
  if (coloured) kept += kColourOff;
  return kept;
}

// A text with nothing to escape goes out without a copy: a large one (a run's
// batch of lines) costs a look at its bytes and the write.
bool write(To to, std::string_view text) {
  return text::is_terminal_safe(text, true) ? write_safe(stream(to), text) : write_safe(stream(to), shown(text));
}

bool write(std::FILE* to, std::string_view text) {
  return text::is_terminal_safe(text, true) ? write_safe(to, text) : write_safe(to, shown(text));
}

bool write_job_line(To to, std::string_view prefix, std::string_view text) {
  std::string line = shown(prefix);
  line += colours_kept(text);
  line += '\n';
  return write_safe(stream(to), line);
}

void flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace pl::sink
