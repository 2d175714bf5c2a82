#pragma once
// The crash guard: tells at start whether the previous run ended without a
// normal quit, whether runs keep dying while the application opens, and what
// the last internal error said. Its files live in "crash" under the store
// root; nothing here ever fails or reports a failure, and nothing needs the
// library to open.
//
//   running    "{start seconds} {0|1}", no line end: the run marker (1: settled)
//   quick      the count of runs in a row that died within their first 10 s
//   last.json  {"started":S,"lines":[...]}: the last internal error of run S

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"

namespace pl::desktop::crash {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoMessage =
    "Portlark quit without a message (a crash in the system, or it was stopped).";
inline constexpr std::chrono::seconds kSettleAfter{10};
inline constexpr size_t kMaxFrames = 30;

struct Crash {
  std::vector<std::string> excerpt;  // what to show about the previous run's end
  bool crashed = false;              // the previous run left its marker
  bool safe = false;                 // two or more runs in a row died before settling
  friend bool operator==(const Crash&, const Crash&) = default;
};

struct Marker {
  uint64_t seconds = 0;
  bool settled = false;
  friend bool operator==(const Marker&, const Marker&) = default;
};

fs::path folder(const fs::path& root);

// The start-up steps without the error hook and the settle thread: reads what
// the previous run left, writes the new count and this run's marker. Gives
// the findings and this run's start seconds.
struct Begun {
  Crash crash;
  uint64_t started = 0;
};
Begun begin(const fs::path& root);

// begin, then the internal-error hook (last.json first, then the hook it
// replaced) and the thread "crash-settle", which settles the run after 10 s.
// Once per process.
Crash install(const fs::path& root);
// The normal quit: removes the marker; errors are ignored.
void end(const fs::path& root);
// Marks the run settled (and the quick count 0) only while the marker still
// names this run.
void settle(const fs::path& root, uint64_t started);
// The settle thread's body: waits 10 s on pl::clock, then settles.
void settle_later(const fs::path& root, uint64_t started);

// None for a missing or unreadable file, fewer than two words, or a first
// word that is not a 64-bit count of seconds ("+" allowed before it).
std::optional<Marker> read_marker(const fs::path& dir);
// Creates the folder with its parents, then writes the file whole; errors
// are ignored.
void write(const fs::path& dir, std::string_view name, std::string_view bytes);
// The numbered frame lines of a stack trace (digits, then a colon; a line
// without a colon counts whole), at most 30, trimmed.
std::vector<std::string> top_frames(std::string_view trace);
// The lines of last.json when it belongs to the run that started at
// `marker_seconds` and holds at least one; else the one fixed line.
std::vector<std::string> read_excerpt(const fs::path& dir, uint64_t marker_seconds);
// Writes last.json for an internal error of the run: the error's text on one
// line, then the top frames of the stack taken now.
void record_error(const fs::path& root, uint64_t started, std::string_view text);
// The current stack as "N: symbol" lines.
std::string stack_text();

}  // namespace pl::desktop::crash

template <>
struct pl::json::Record<pl::desktop::crash::Crash> {
  using T = pl::desktop::crash::Crash;
  static constexpr std::string_view name = "Crash";
  static constexpr auto fields =
      std::make_tuple(Field<&T::crashed>{"crashed", Need::Default}, Field<&T::safe>{"safe", Need::Default},
                      Field<&T::excerpt>{"excerpt", Need::Default});
};
