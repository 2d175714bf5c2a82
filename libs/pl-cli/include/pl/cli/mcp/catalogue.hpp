#pragma once
// The 28 tools of the MCP server: names, the descriptions agents read, the
// published input schemas of their argument records, and what runs each one.
// Also the shape of every tool result (`done`) and the reasons a malformed
// tools/call is refused.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/cli/mcp/records.hpp"
#include "pl/json/value.hpp"
#include "pl/runner/cancel.hpp"

namespace pl::cli::mcp {

class PortlarkMcp;

// Sends notifications to the client of a connection (progress, for one).
class Peer {
 public:
  using Send = std::function<void(const json::Value& message)>;
  Peer() = default;
  explicit Peer(Send send) : send_(std::move(send)) {}
  // {"jsonrpc":"2.0","method":...,"params":...}; nothing once the connection stopped.
  void notify(std::string_view method, json::Value params) const;

 private:
  Send send_;
};

// What a tool gets besides its arguments.
struct RequestContext {
  Peer peer;
  json::Value meta;           // the request's "_meta" object, null without one
  runner::CancelToken cancel;  // fires on notifications/cancelled and when the service stops
};

// Runs one tool: the call's arguments (nullptr: none; already known to read
// as the tool's record) to the tool result, always made by `done`.
using Operation = std::function<json::Value(PortlarkMcp& server, const json::Object* arguments,
                                            const RequestContext& request)>;

struct Tool {
  std::string name;
  std::string description;
  std::shared_ptr<const json::Value> input_schema;  // shared by the tools of one record
  const ToolArgs* args = nullptr;                   // the record reader
  Operation run;
  bool changes = true;  // it may save or start something (false: it only reads)
};

// The tools by name; the listing is sorted by name.
class Catalogue {
 public:
  const Tool* find(std::string_view name) const;
  // {"tools":[{"name","description","inputSchema"}...]} sorted by name.
  json::Value listing() const;
  std::vector<std::string> names() const;
  // Replaces what a tool runs (the tool bodies, and tests' own tools).
  void set_operation(std::string_view name, Operation run);

 private:
  friend Catalogue build_catalogue();
  std::map<std::string, Tool, std::less<>> tools_;
};

// Builds the catalogue once per connection from the tools' table
// (src/mcp/tools.def). A record whose schema is not an object of type
// "object" ends the program with "Invalid input schema for `{record}`:
// {reason}".
Catalogue build_catalogue();

// A tool body over its argument record: reads the record (the server has
// already checked that it reads) and hands the outcome to `done`.
template <class Record>
using RecordBody = std::function<Result<json::Value>(PortlarkMcp& server, const Record& args,
                                                     const RequestContext& request)>;
template <class Record>
Operation with_record(std::string_view tool, RecordBody<Record> body);

// The tool result of an answer (home folder written "~" in its text keys) or
// of a failure ({"error": tilde(display)}, isError true): content holds one
// text item with the compact JSON of the structuredContent.
json::Value done(const Result<json::Value>& outcome);
// "~" for the home folder inside the values of the 18 human-text keys.
void tilde_texts(json::Value& value);
// "~" for the home folder in every string of the value.
void tilde_all(json::Value& value);

// How many characters of a value the call was given an error text repeats.
inline constexpr size_t kEchoChars = 200;
// The most text one tool answer carries.
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 20;
// A value as an error text repeats it: its first kEchoChars characters and
// "…" when it is longer.
std::string echo(std::string_view value);
// The text with every string of the call's arguments (values and names)
// longer than kEchoChars cut to that many characters and "…", wherever it is
// repeated, and the whole text then cut to `max_bytes`.
std::string without_echoes(std::string text, const json::Object* arguments, size_t max_bytes = kMaxAnswerBytes / 4);
// The tool result with its error text cut as above, and never more than
// kMaxAnswerBytes of JSON: an answer over it becomes an error saying so, or,
// from a tool that `changes` something (and was not a dry run), an answer
// saying the change was saved, so the agent does not make it again.
json::Value bounded(json::Value result, const json::Object* arguments, bool changes = false);
inline constexpr std::string_view kSavedNotSent = "Saved; the answer was too large to send.";

// Why params cannot be read as a tool call (nullptr: the request had none).
std::string bad_call_reason(const json::Value* params);

template <class Record>
Operation with_record(std::string_view tool, RecordBody<Record> body) {
  return [name = std::string(tool), body = std::move(body)](PortlarkMcp& server, const json::Object* arguments,
                                                            const RequestContext& request) {
    auto read = args::Parameters<Record>::from_call(name, arguments);
    if (!read) return done(std::unexpected(msg(std::move(read.error().message))));
    return done(body(server, read->value, request));
  };
}

}  // namespace pl::cli::mcp
