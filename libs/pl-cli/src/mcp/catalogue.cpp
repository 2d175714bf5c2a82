// The tool catalogue, tool results and the refusals of malformed tool calls.
#include "pl/cli/mcp/catalogue.hpp"

#include "bodies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::mcp {

namespace {

// The keys whose values are human texts in an answer.
constexpr std::array<std::string_view, 18> kTextKeys{
    "why",   "how",    "note",    "task",    "hint",     "error",     "notes",     "lines",       "title",
    "detail", "action", "message", "summary", "markdown", "plan_text", "next_step", "explanation", "description"};

bool text_key(std::string_view key) { return std::ranges::find(kTextKeys, key) != kTextKeys.end(); }

// Why a published schema cannot serve as a tool's input schema, if it cannot.
std::optional<std::string> schema_problem(const json::Value& schema) {
  const json::Object* root = schema.as_object();
  if (root == nullptr) return fmt::format("the schema is {}, not an object", args::kind_word(schema));
  const json::Value* type = root->find("type");
  if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "object")
    return std::string("the schema's type is not \"object\"");
  return std::nullopt;
}

}  // namespace

void Peer::notify(std::string_view method, json::Value params) const {
  if (!send_) return;
  json::Value message = json::Value::object({{"jsonrpc", "2.0"}, {"method", std::string(method)}});
  message["params"] = std::move(params);
  send_(message);
}

const Tool* Catalogue::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

json::Value Catalogue::listing() const {
  json::Array list;
  for (const auto& [name, tool] : tools_)
    list.push_back(json::Value::object(
        {{"name", tool.name}, {"description", tool.description}, {"inputSchema", *tool.input_schema}}));
  return json::Value::object({{"tools", json::Value(std::move(list))}});
}

std::vector<std::string> Catalogue::names() const {
  std::vector<std::string> out;
  for (const auto& [name, tool] : tools_) out.push_back(name);
  return out;
}

void Catalogue::set_operation(std::string_view name, Operation run) {
  if (auto it = tools_.find(name); it != tools_.end()) it->second.run = std::move(run);
}

namespace {

// The tools that only read: an answer of theirs too large to send changed nothing.
constexpr std::array<std::string_view, 12> kReadOnly{
    "list_products", "get_product", "detect",   "readiness", "project_setup", "changelog",
    "list_destinations", "approval_status", "list_jobs", "job_status", "job_log", "explain_failure"};

}  // namespace

Catalogue build_catalogue() {
  Catalogue catalogue;
  auto put = [&catalogue](std::string_view name, std::string_view description, Operation run) {
    const ToolArgs* reader = find_tool(name);
    const args::RecordOps& record = reader->record();
    auto schema = args::input_schema(record);
    if (auto problem = schema_problem(*schema)) {
      // A broken record is a fault of this program, never of its input.
      sink::err(fmt::format("Invalid input schema for `{}`: {}\n", record.name, *problem));
      std::exit(1);
    }
    catalogue.tools_.insert_or_assign(
        std::string(name),
        Tool{std::string(name), model::said_on(description), std::move(schema), reader, std::move(run),
             std::ranges::find(kReadOnly, name) == kReadOnly.end()});
  };
#define PL_MCP_TOOL(name, Record, description) put(#name, description, with_record<Record>(#name, &body::name));
#include "tools.def"
#undef PL_MCP_TOOL
  return catalogue;
}

json::Value done(const Result<json::Value>& outcome) {
  json::Value answer;
  bool failed = false;
  if (outcome) {
    answer = *outcome;
    tilde_texts(answer);
  } else {
    answer = json::Value::object({{"error", tilde(outcome.error().display())}});
    failed = true;
  }
  json::Value item = json::Value::object({{"type", "text"}, {"text", json::to_compact(answer)}});
  json::Value result = json::Value::object({{"content", json::Value::array({std::move(item)})}});
  result["structuredContent"] = std::move(answer);
  result["isError"] = failed;
  return result;
}

namespace {

void long_strings(const json::Value& value, std::vector<std::string_view>& out) {
  // Trimmed, as values are before they are repeated; the trimmed text is
  // inside the untrimmed one too.
  auto note = [&](std::string_view s) {
    if (auto trimmed = text::trim_unicode(s); text::char_count(trimmed) > kEchoChars) out.push_back(trimmed);
  };
  if (const std::string* s = value.as_string()) {
    note(*s);
  } else if (const json::Array* list = value.as_array()) {
    for (const auto& item : *list) long_strings(item, out);
  } else if (const json::Object* object = value.as_object()) {
    for (const auto& [key, member] : *object) {
      note(key);
      long_strings(member, out);
    }
  }
}

std::string cut_bytes(std::string text, size_t max_bytes) {
  static constexpr std::string_view kMark = "…";
  if (text.size() <= max_bytes) return text;
  std::string out(text::cut_at_char_boundary(text, max_bytes > kMark.size() ? max_bytes - kMark.size() : 0));
  return out + std::string(kMark);
}

}  // namespace

std::string echo(std::string_view value) {
  if (text::char_count(value) <= kEchoChars) return std::string(value);
  return std::string(text::first_chars(value, kEchoChars)) + "…";
}

std::string without_echoes(std::string text, const json::Object* arguments, size_t max_bytes) {
  if (arguments != nullptr) {
    std::vector<std::string_view> values;
    for (const auto& [key, member] : *arguments) {
      if (auto trimmed = text::trim_unicode(key); text::char_count(trimmed) > kEchoChars) values.push_back(trimmed);
      long_strings(member, values);
    }
    // The longest first, so a value holding another is cut whole.
    std::ranges::sort(values, [](auto a, auto b) { return a.size() > b.size(); });
    for (std::string_view value : values) {
      const std::string shown = echo(value);
      for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + shown.size()))
        text.replace(at, value.size(), shown);
    }
  }
  return cut_bytes(std::move(text), max_bytes);
}

json::Value bounded(json::Value result, const json::Object* arguments, bool changes) {
  const json::Value* failed = result.find("isError");
  const bool was_error = failed != nullptr && failed->as_bool() == true;
  const json::Value* structured = result.find("structuredContent");
  const json::Value* error = structured != nullptr ? structured->find("error") : nullptr;
  if (was_error && error != nullptr && error->as_string() != nullptr) {
    // The error is in the answer twice (as text and as structured content),
    // and escaped twice in the text, so it gets well under half.
    std::string shown = without_echoes(*error->as_string(), arguments);
    result = done(std::unexpected(msg(shown)));
    while (json::to_compact(result).size() > kMaxAnswerBytes && !shown.empty()) {
      const size_t half = shown.size() / 2;
      shown = cut_bytes(std::move(shown), half);
      result = done(std::unexpected(msg(shown)));
    }
  }
  if (json::to_compact(result).size() <= kMaxAnswerBytes) return result;
  const json::Value* dry_run = arguments != nullptr ? arguments->find("dry_run") : nullptr;
  const bool saved = changes && !was_error && (dry_run == nullptr || dry_run->as_bool() != true);
  if (saved) return done(json::Value::object({{"message", std::string(kSavedNotSent)}}));
  return done(std::unexpected(msg("The answer would be larger than 1 MiB, so it was not sent. Ask for less.")));
}

void tilde_all(json::Value& value) {
  if (std::string* s = value.as_string()) {
    *s = tilde(*s);
  } else if (json::Array* list = value.as_array()) {
    for (auto& item : *list) tilde_all(item);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) tilde_all(member);
  }
}

void tilde_texts(json::Value& value) {
  if (json::Array* list = value.as_array()) {
    for (auto& item : *list) tilde_texts(item);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) {
      if (text_key(key))
        tilde_all(member);
      else
        tilde_texts(member);
    }
  }
}

std::string bad_call_reason(const json::Value* params) {
  if (params == nullptr) return R"(tools/call needs params: {"name": <tool>, "arguments": {...}}.)";
  const json::Object* object = params->as_object();
  if (object == nullptr) return R"(tools/call params must be an object: {"name": <tool>, "arguments": {...}}.)";
  const json::Value* name = object->find("name");
  if (name == nullptr) return "tools/call needs a name: the tool to call (a string).";
  if (name->as_string() == nullptr) return "tools/call name must be a string, the tool to call.";
  const json::Value* arguments = object->find("arguments");
  if (arguments != nullptr && !arguments->is_null() && arguments->as_object() == nullptr)
    return "tools/call arguments must be an object of named values, not a string, number or list.";
  return R"(tools/call params could not be read: use {"name": <tool>, "arguments": {...}}.)";
}

}  // namespace pl::cli::mcp
