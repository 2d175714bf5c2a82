#pragma once
// Platforms, stacks and channels: the small value kinds that nearly every
// record carries. Their stored names are the vocabulary of the data store, so
// the enumerators are spelt exactly as stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pl/json/record.hpp"

namespace pl::model {

// Declared in the order that sorting follows (`mac_o_s` first).
enum class Platform : uint8_t {
  mac_o_s,
  windows,
  linux,
  i_o_s,
  i_pad_o_s,
  android,
  web,
  api,
  browser_extension,
  cli,
  package,
};

inline constexpr std::array<std::string_view, 11> platform_names = {
    "mac_o_s", "windows", "linux", "i_o_s", "i_pad_o_s", "android",
    "web",     "api",     "browser_extension", "cli",   "package"};

// The stored name ("mac_o_s").
std::string_view name(Platform p);
// The usual name for people ("macOS").
std::string_view display_name(Platform p);
// The label in detection and command-line answers ("Command line" for `cli`).
std::string_view label(Platform p);
// The platform whose stored name is exactly `word`.
std::optional<Platform> platform_from_name(std::string_view word);

// The project kind of a folder: 22 plain kinds, or `other` with a text naming it.
class Stack {
 public:
  enum Kind : uint8_t {
    xcode,
    swift_package,
    tauri,
    electron,
    flutter,
    react_native,
    expo,
    android,
    next_js,
    vite,
    astro,
    svelte_kit,
    nuxt,
    remix,
    static_site,
    node_package,
    rust_crate,
    go_module,
    python_package,
    docker,
    web_extension,
    cloudflare_worker,
    other,
  };
  static constexpr std::array<std::string_view, 23> names = {
      "xcode",      "swift_package", "tauri",        "electron",       "flutter",        "react_native",
      "expo",       "android",       "next_js",      "vite",           "astro",          "svelte_kit",
      "nuxt",       "remix",         "static_site",  "node_package",   "rust_crate",     "go_module",
      "python_package", "docker",    "web_extension", "cloudflare_worker", "other"};

  // A plain kind; `Stack::other` given this way carries the empty text.
  Stack(Kind kind = xcode) : kind_(kind) {}  // NOLINT: implicit, so `Stack s = Stack::tauri;`
  // `other` with the text that names the kind.
  static Stack other_named(std::string text) {
    Stack s(other);
    s.text_ = std::move(text);
    return s;
  }

  Kind kind() const { return kind_; }
  bool is_other() const { return kind_ == other; }
  // The text of `other`; empty for the plain kinds.
  const std::string& text() const { return text_; }

  friend bool operator==(const Stack& a, const Stack& b) = default;

 private:
  Kind kind_;
  std::string text_;
};

// The stored name ("tauri"; "other" for an `other` stack).
std::string_view name(Stack::Kind k);
// A plain kind by its exact stored name; never `other`, which needs its text.
std::optional<Stack::Kind> stack_kind_from_name(std::string_view word);

enum class Channel : uint8_t { stable, beta, alpha };

inline constexpr std::array<std::string_view, 3> channel_names = {"stable", "beta", "alpha"};

std::string_view name(Channel c);
// "Stable", "Beta", "Alpha"; announcements use it in lower case.
std::string_view display_name(Channel c);
std::optional<Channel> channel_from_name(std::string_view word);

}  // namespace pl::model

// Stored as their names; `other` as an object whose one member "other" holds its text.
template <>
struct pl::json::Enum<pl::model::Platform> {
  static constexpr auto names = pl::model::platform_names;
};
template <>
struct pl::json::Enum<pl::model::Channel> {
  static constexpr auto names = pl::model::channel_names;
};
template <>
struct pl::json::Codec<pl::model::Stack> {
  static Status read(In in, pl::model::Stack& out);
  static void write(Writer& w, const pl::model::Stack& s);
  static Value to_value(const pl::model::Stack& s);
};
