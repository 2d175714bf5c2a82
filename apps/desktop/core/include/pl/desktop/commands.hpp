#pragma once
// The application's commands as data: one entry per line of commands.def
// (name, where it runs, its shared inputs, its body and its arguments in the
// order the body reads them). The dispatcher, the permission pairs and the
// access table are all made from this one list.

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::desktop {

class App;

enum class Runs { window, async, blocking };  // blocking: async, its heavy part on the blocking pool

// Shared inputs besides the arguments.
enum Shared : unsigned {
  kNone = 0,
  kLibrary = 1,
  kLogJob = 2,
  kSignIn = 4,
  kCrash = 8,
  kApp = 16,
  // With kLibrary: the body checks its own arguments (a name, an address)
  // first and asks for the library itself, so the dispatcher does not refuse
  // it early for a library that did not open.
  kChecksFirst = 32,
};

// One answer: a value, or a failure (a sentence; for "report_post" a record).
struct Answer {
  bool ok = true;
  json::Value value;

  static Answer success(json::Value v) { return {true, std::move(v)}; }
  static Answer failure(std::string text) { return {false, json::Value(std::move(text))}; }
  static Answer failure_record(json::Value record) { return {false, std::move(record)}; }
  static Answer from(Result<json::Value> r) {
    return r ? success(std::move(*r)) : failure(r.error().display());
  }
  // {"ok":value} or {"err":failure}.
  json::Value envelope() const;
};

// A record whose own type is not in this build yet: its JSON object is kept
// as given. Named like the record it stands for, in the decoder's sentences.
template <size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};
template <FixedName Name>
struct Pending {
  static constexpr std::string_view name = Name.view();
  json::Value value;
};
// The same for a word of a set not in this build yet.
template <FixedName Name>
struct PendingWord {
  static constexpr std::string_view name = Name.view();
  std::string word;
};

// What a body receives: its decoded arguments in table order, and the App
// that holds the shared inputs.
class Call {
 public:
  Call(std::string_view name, std::vector<std::any> args, App& app)
      : name_(name), args_(std::move(args)), app_(app) {}
  std::string_view name() const { return name_; }
  template <class T>
  const T& arg(size_t i) const {
    return std::any_cast<const T&>(args_.at(i));
  }
  App& app() const { return app_; }

 private:
  std::string_view name_;
  std::vector<std::any> args_;
  App& app_;
};

using Body = Answer (*)(Call&);
// Decodes one present argument value; a failure carries the decoder's reason.
using Decode = std::expected<std::any, std::string> (*)(const json::Value&);

struct ArgSpec {
  std::string_view key;
  bool optional = false;  // may be null or missing
  bool secret = false;    // the reason never shows the value
  Decode decode = nullptr;
};

struct CommandEntry {
  std::string_view name;
  Runs runs = Runs::window;
  unsigned shared = kNone;
  Body body = nullptr;  // null: not in this build yet
  std::vector<ArgSpec> args;
};

// Every command, in byte order of their names.
std::span<const CommandEntry> commands();
const CommandEntry* find_command(std::string_view name);

// The decoded arguments, in order; the first failure's answer text:
// "invalid args `{key}` for command `{name}`: {reason}". A missing key
// counts as null.
std::expected<std::vector<std::any>, std::string> decode_args(const CommandEntry& entry, const json::Value& args);

}  // namespace pl::desktop
