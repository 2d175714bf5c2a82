// YAML of release configuration files through libyaml's event API: the events
// let the reader refuse aliases and count nesting and events before anything
// is built, and no recursion depends on the file.
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pl/detect/existing.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/codec.hpp"

namespace pl::detect::existing {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// False for an empty string, so a bare "0x" or "-" is not taken for a number and stays text.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point: "1." and ".5" pass, "." and "e5" do
  // not. This also leaves ".inf" and ".nan" as text.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over, as in "1.2.3", means the scalar is not a number.
  return i == s.size();
}

std::optional<json::Value> finite_float(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // An out-of-range number such as 1e999 gives nothing, and the caller then keeps the text.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return json::Value(d);
}

std::optional<json::Value> unsigned_in(std::string_view digits, int base) {
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return json::Value(static_cast<unsigned long long>(u));
}

// The YAML core schema's reading of a plain scalar.
json::Value core_scalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
  if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
  // "0x1F" becomes 31 and "0o17" below becomes 15. Too many digits for 64 bits leave the text as
  // it is, with no fall back to a float.
  if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) {
    if (auto v = unsigned_in(s.substr(2), 16)) return *v;
    return json::Value(s);
  }
  if (s.starts_with("0o") && all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; })) {
    if (auto v = unsigned_in(s.substr(2), 8)) return *v;
    return json::Value(s);
  }
  std::string_view digits = s;
  const bool negative = !s.empty() && s[0] == '-';
  // The sign is dropped only for the digit check and the unsigned reading. Negative numbers are
  // parsed from s, where from_chars needs the minus.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (all_of(digits, is_digit)) {
    if (negative) {
      int64_t i = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      if (ec == std::errc() && end == s.data() + s.size()) return json::Value(static_cast<long long>(i));
    } else if (auto v = unsigned_in(digits, 10)) {
      return *v;
    }
    // Beyond 64 bits: the number as a float when it stays finite.
    if (auto f = finite_float(s)) return *f;
    return json::Value(s);
  }
  if (is_core_float(s))
    if (auto f = finite_float(s)) return *f;
  return json::Value(s);
}

// Ties libyaml's buffers to scope, so each early return in parse_yaml releases them. Copying is
// disabled because two owners would free the same memory.
struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  // Set once yaml_parser_parse has succeeded; only then is there an event to delete.
  bool held = false;
  ~Event() {
    if (held) yaml_event_delete(&e);
  }
};

// One open list or object, with the key read but not yet given its value.
// An object's members gather by key through an index, so a mapping of
// endless keys is read in one pass, and become the object when it closes.
struct Open {
  // A list collects its items here directly. For a mapping this stays an empty object that only
  // marks the kind, and the content waits in members.
  json::Value value;
  std::optional<std::string> key;
  std::vector<json::Member> members;
  // Maps each key to its position in members.
  std::unordered_map<std::string, size_t> index;

  json::Value done() {
    if (!value.as_object()) return std::move(value);
    json::Object object;
    object.reserve(members.size());
    // The unchecked append relies on place having merged repeated keys already.
    for (auto& [k, v] : members) object.push_back_unchecked(std::move(k), std::move(v));
    if (json::object_order() == json::ObjectOrder::Sorted) object.sort_keys();
    return json::Value(std::move(object));
  }
};

}  // namespace

// Reads the first document only. The result has a value, or a problem worded to follow "was not
// read:", or neither when the stream holds no document.
YamlRead parse_yaml(std::string_view text, Scalars scalars) {
  Parser parser;
  // libyaml keeps a pointer to this text instead of copying it, so text must stay alive until
  // parsing ends.
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const auto refused = [](std::string reason) { return YamlRead{std::nullopt, std::move(reason)}; };

  std::vector<Open> open;
  std::optional<json::Value> root;
  // A finished node goes into the innermost open one, or becomes the document.
  const auto place = [&](json::Value v) {
    if (open.empty()) {
      root = std::move(v);
      return;
    }
    Open& top = open.back();
    if (auto* list = top.value.as_array()) {
      list->push_back(std::move(v));
    } else if (!top.key) {
      // In a mapping, nodes alternate between key and value, and an empty key slot means this one
      // is the key. A key that is not a string is stored as its compact JSON, so a numeric 8080
      // becomes "8080".
      top.key = v.as_string() ? std::move(*v.as_string()) : json::to_compact(v);
    } else {
      // A repeated key keeps its first place and takes the later value.
      if (const auto [at, added] = top.index.try_emplace(*top.key, top.members.size()); !added)
        top.members[at->second].second = std::move(v);
      else
        top.members.emplace_back(std::move(*top.key), std::move(v));
      // A moved-from optional still counts as filled; without the reset the next key would be
      // taken for a value.
      top.key.reset();
    }
  };

  size_t events = 0;
  bool in_document = false;
  while (true) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return refused("it is not valid YAML");
    ev.held = true;
    // Counts every event, stream and document markers included, so the limit bounds the work
    // whatever the shape of the file.
    if (++events > kYamlMaxEvents) return refused("it is too large to read");
    switch (ev.e.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_NO_EVENT:
        return {};  // no document at all
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_DOCUMENT_START_EVENT:
        in_document = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        if (!in_document || !open.empty()) return refused("it is not valid YAML");
        // Returning here leaves any later documents in the stream unread.
        return YamlRead{root ? std::move(root) : json::Value(), std::nullopt};
      case YAML_ALIAS_EVENT:
        return refused("it uses YAML aliases");
      case YAML_SCALAR_EVENT: {
        std::string_view s(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
        // A quoted or block scalar is text whatever it looks like. A plain 10 is a number under
        // Scalars::core and text otherwise, while a plain null, "~" or empty scalar is null in
        // both modes.
        if (ev.e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
          place(json::Value(s));
        else if (json::Value core = core_scalar(s); scalars == Scalars::core || core.is_null())
          place(std::move(core));
        else
          place(json::Value(s));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        // Checked before the push, so open never holds more than kYamlMaxDepth entries.
        if (open.size() >= kYamlMaxDepth) return refused("it is nested too deeply");
        open.push_back(Open{ev.e.type == YAML_SEQUENCE_START_EVENT ? json::Value(json::Array())
                                                                    : json::Value(json::Object()),
                            std::nullopt, {}, {}});
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open.empty()) return refused("it is not valid YAML");
        // The finished value is taken out before its entry is popped, and placed only afterwards,
        // so that it lands in the parent and not in itself.
        json::Value done = open.back().done();
        open.pop_back();
        place(std::move(done));
        break;
      }
    }
  }
}

// An unreadable file gives nothing and no note; a parse problem gives nothing but leaves a note
// with the relative path. An empty file also passes without a note.
std::optional<json::Value> read_yaml(const fs::path& root, const fs::path& path, ExistingSetup& setup) {
  auto text = fsx::read_project_text(path, kConfigFileLimit);
  if (!text) return std::nullopt;
  auto read = parse_yaml(*text);
  if (read.problem) setup.notes.push_back(rel(root, path) + " was not read: " + *read.problem);
  return std::move(read.value);
}

}  // namespace pl::detect::existing
