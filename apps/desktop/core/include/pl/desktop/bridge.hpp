#pragma once
// The headless host: the desktop core driven through lines of JSON instead
// of a window, for tests of the page and of the core from another process.
//
// In:  {"id":N,"cmd":"name","args":{...}}   one call ("args" missing: {});
//      the window's built-ins answer as a test of the page needs them
//      (app_version, event_ready, window_set_theme, window_start_dragging;
//      dialog_open answers the JSON of PORTLARK_BRIDGE_PICK, else null)
//      {"id":N,"test_job":{"lines":K,"ms":M}} (tests) a job "Test job" that
//      waits M ms before each of the lines "line 1" .. "line K" it prints
// Out: {"id":N,"ok":...} or {"id":N,"err":...} for each call, and
//      {"event":"name","payload":...} for each event, one line each.
// At the end of the input the bridge waits for the calls still running and
// for its test jobs to end, then runs the exit request and the exit.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pl::desktop::bridge {

// Opens the core as start-up does and serves `in` until its end; 0.
int serve(std::FILE* in, std::FILE* out);
// One call from the window "main" with the arguments' JSON text: the
// answer's compact value and a line end on `out` (0), or the failure on
// `err` (1); then the exit path. A key repeated in any object of the text
// is refused before anything starts.
// `bin` stands for the running program's folder when given.
int call_once(std::string_view cmd, std::string_view args_json, std::FILE* out, std::FILE* err,
              const std::optional<std::filesystem::path>& bin = std::nullopt);
// The store watcher on the library at the default root (opened without the
// keyring and without trimming the job history), one look per line:
// "look" (the window in the background), "look focused", "badge fail" and
// "badge ok" (the icon's count refused or shown from now on). Prints, as they
// happen, {"note":{"target":..,"title":..,"body":..}}, {"badge":N} (shown
// ones only) and {"event":NAME}, and {"done":true} after each line. 1 with
// the reason on `err` when the library does not open.
int watch(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace pl::desktop::bridge
