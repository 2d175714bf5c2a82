/*
 * Notices at launch that the previous run did not end cleanly and keeps what is known about why. A
 * marker file exists while a run lasts: begin writes it, settle marks it once the run has lasted
 * long enough, and end removes it. A marker found by begin therefore means a crash, and an
 * unsettled one also raises a count of quick deaths that turns on safe mode. Internal errors are
 * saved through a hook with the run's start time, which lets the next launch match the message to
 * the run that died.
 */
#include "pl/desktop/crash.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/private.hpp"

namespace pl::desktop::crash {

namespace {

constexpr std::string_view kRunning = "running";
constexpr std::string_view kQuick = "quick";
constexpr std::string_view kLast = "last.json";

std::optional<std::string> read_text(const fs::path& path) {
  auto text = fsx::read_all(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Words split at Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  // start is npos between words and otherwise the offset where the current word began. decode_at
  // moves i past the character, so at keeps its first byte for the cut.
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = text::decode_at(s, i);
    if (text::is_unicode_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

uint64_t unix_seconds_now() {
  int64_t s = clock::unix_seconds();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::string marker_text(uint64_t started, bool settled) { return fmt::format("{} {}", started, settled ? 1 : 0); }

}  // namespace

fs::path folder(const fs::path& root) { return root / "crash"; }

// Reads what marker_text wrote: "100 1" is the run started at 100, settled. Any second word other
// than 1 means unsettled, while a missing file, a single word or a bad number counts as no marker.
std::optional<Marker> read_marker(const fs::path& dir) {
  auto text = read_text(dir / kRunning);
  if (!text) return std::nullopt;
  auto w = words(*text);
  if (w.size() < 2) return std::nullopt;
  auto seconds = text::read_u64(w[0]);
  if (!seconds) return std::nullopt;
  return Marker{*seconds, w[1] == "1"};
}

// Whole or not at all: a run killed while writing its marker must leave the
// previous marker or the new one, never an empty file that reads as no run.
void write(const fs::path& dir, std::string_view name, std::string_view bytes) {
  (void)store::create_private_dirs(dir);
  (void)store::write_atomic(dir / name, bytes, store::Reach::owner);
}

std::vector<std::string> read_excerpt(const fs::path& dir, uint64_t marker_seconds) {
  std::vector<std::string> lines;
  if (auto text = read_text(dir / kLast)) {
    auto doc = json::parse_value(*text);
    const json::Object* obj = doc ? doc->as_object() : nullptr;
    const json::Value* started = obj ? obj->find("started") : nullptr;
    const json::Value* items = obj ? obj->find("lines") : nullptr;
    // The saved error is used only if its start time equals the marker's, so a message left by an
    // older run is not shown for this crash.
    if (started && started->as_u64() && *started->as_u64() == marker_seconds && items && items->as_array()) {
      for (const json::Value& item : *items->as_array())
        if (const std::string* s = item.as_string()) lines.push_back(*s);
    }
  }
  // A run killed without reaching the error hook leaves no matching record, so the excerpt still
  // gets one line.
  if (lines.empty()) lines.emplace_back(kNoMessage);
  return lines;
}

Begun begin(const fs::path& root) {
  Begun out;
  out.started = unix_seconds_now();
  const fs::path dir = folder(root);
  const auto marker = read_marker(dir);
  uint32_t quick = 0;
  if (marker && !marker->settled) {
    // The previous run died within its first seconds: one more in a row.
    std::optional<uint64_t> before;
    if (auto text = read_text(dir / kQuick)) before = text::read_u64(text::trim_unicode(*text));
    // A missing or unreadable count, or one beyond 32 bits, restarts at 1, and the largest value
    // stays put instead of wrapping to 0.
    if (before && *before <= UINT32_MAX)
      quick = *before == UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*before) + 1;
    else
      quick = 1;
  }
  // Without an unsettled marker this writes 0, so a clean exit or a crash after settling ends the
  // row of quick deaths.
  write(dir, kQuick, std::to_string(quick));
  write(dir, kRunning, marker_text(out.started, false));
  out.crash.crashed = marker.has_value();
  // One quick death gives 1 and a normal start; a second in a row reads 1, stores 2 and starts in
  // safe mode.
  out.crash.safe = quick > 1;
  // Uses the marker read before the overwrite above, since the file now carries this run's start
  // time.
  if (marker) out.crash.excerpt = read_excerpt(dir, marker->seconds);
  return out;
}

void settle(const fs::path& root, uint64_t started) {
  const fs::path dir = folder(root);
  auto marker = read_marker(dir);
  // After end() has removed the marker this returns here, so the late thread does not bring it
  // back.
  if (!marker || marker->seconds != started) return;  // another run's marker, or none
  write(dir, kRunning, marker_text(started, true));
  write(dir, kQuick, "0");
}

void settle_later(const fs::path& root, uint64_t started) {
  clock::sleep_for(kSettleAfter);
  settle(root, started);
}

void end(const fs::path& root) {
  // The error code overload keeps a marker that is already gone from throwing.
  std::error_code ec;
  fs::remove(folder(root) / kRunning, ec);
}

std::vector<std::string> top_frames(std::string_view trace) {
  std::vector<std::string> out;
  size_t pos = 0;
  // With <= the text after a final newline is visited too; it is empty and is dropped by the digit
  // test.
  while (pos <= trace.size() && out.size() < kMaxFrames) {
    size_t nl = trace.find('\n', pos);
    std::string_view line = trace.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string_view body = text::trim_unicode_start(line);
    std::string_view head = body.substr(0, body.find(':'));
    // A frame line starts with a number before its first colon: "3: main" is kept, an indented "at
    // x.c:10" is not.
    if (!head.empty() && head.find_first_not_of("0123456789") == std::string_view::npos)
      out.emplace_back(text::trim_unicode(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string stack_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // The "number: symbol" form is what top_frames looks for. backtrace_symbols may return null,
    // and the frames are then listed as "?".
    out += fmt::format("{}: {}\n", i, symbols ? symbols[i] : "?");
  }
  // The strings live in the same block as the array, so this one free releases them all.
  std::free(symbols);
  return out;
}

void record_error(const fs::path& root, uint64_t started, std::string_view text) {
  std::string first(text);
  // Newlines become spaces so that the message stays a single entry, followed by the frames.
  for (char& c : first)
    if (c == '\n') c = ' ';
  json::Array lines;
  lines.emplace_back(std::move(first));
  for (auto& frame : top_frames(stack_text())) lines.emplace_back(std::move(frame));
  json::Object doc;
  doc["started"] = json::Value(started);
  doc["lines"] = json::Value(std::move(lines));
  write(folder(root), kLast, json::to_compact(json::Value(std::move(doc))));
}

// Call once at launch. begin comes first because it reads the last error before the new hook can
// overwrite it. The previous hook sits behind a shared pointer because it is known only after the
// new one, which must call it, has been registered.
Crash install(const fs::path& root) {
  Begun begun = begin(root);
  // The replaced hook still runs afterwards, so its report is not lost.
  auto previous = std::make_shared<InternalErrorHook>();
  *previous = set_internal_error_hook([root, started = begun.started, previous](const std::string& text) {
    // Saved before the previous hook runs, so the record is written even if that hook does not
    // return.
    record_error(root, started, text);
    if (*previous) (*previous)(text);
  });
  try {
    std::thread([root, started = begun.started] {
      ::pthread_setname_np(::pthread_self(), "crash-settle");
      (void)catch_all([&] { settle_later(root, started); });
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the run simply stays unsettled.
  }
  return begun.crash;
}

}  // namespace pl::desktop::crash
