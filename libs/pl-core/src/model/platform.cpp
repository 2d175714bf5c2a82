#include "pl/model/platform.hpp"

#include <algorithm>

#include "pl/json/json.hpp"

namespace pl::model {

namespace {
template <class E, size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view word) {
  auto it = std::find(names.begin(), names.end(), word);
  if (it == names.end()) return std::nullopt;
  return static_cast<E>(it - names.begin());
}
}  // namespace

std::string_view name(Platform p) { return platform_names[static_cast<size_t>(p)]; }

std::string_view display_name(Platform p) {
  static constexpr std::array<std::string_view, 11> labels = {
      "macOS", "Windows", "Linux", "iOS", "iPadOS", "Android", "Web", "API", "Browser extension", "CLI", "Package"};
  return labels[static_cast<size_t>(p)];
}

std::string_view label(Platform p) { return p == Platform::cli ? "Command line" : display_name(p); }

std::optional<Platform> platform_from_name(std::string_view word) {
  return find_name<Platform>(platform_names, word);
}

std::string_view name(Stack::Kind k) { return Stack::names[k]; }

std::optional<Stack::Kind> stack_kind_from_name(std::string_view word) {
  auto k = find_name<Stack::Kind>(Stack::names, word);
  if (k == Stack::other) return std::nullopt;
  return k;
}

std::string_view name(Channel c) { return channel_names[static_cast<size_t>(c)]; }

std::string_view display_name(Channel c) {
  static constexpr std::array<std::string_view, 3> labels = {"Stable", "Beta", "Alpha"};
  return labels[static_cast<size_t>(c)];
}

std::optional<Channel> channel_from_name(std::string_view word) { return find_name<Channel>(channel_names, word); }

}  // namespace pl::model

namespace pl::json {

using model::Stack;

Status Codec<Stack>::read(In in, Stack& out) {
  EnumTag tag = PL_TRY(read_enum_tag(in, Stack::names));
  auto kind = static_cast<Stack::Kind>(tag.index);
  if (kind != Stack::other) {
    if (tag.payload && !tag.payload->is_null()) return std::unexpected(tag.payload->type_error("unit"));
    out = Stack(kind);
    return ok();
  }
  // `other` needs its text: the bare word is refused.
  if (!tag.payload) return std::unexpected(in.error("invalid type: unit variant, expected newtype variant"));
  std::string text;
  PL_TRY(read_into(*tag.payload, text));
  out = Stack::other_named(std::move(text));
  return ok();
}

void Codec<Stack>::write(Writer& w, const Stack& s) {
  if (!s.is_other()) {
    w.string(Stack::names[s.kind()]);
    return;
  }
  w.begin_object();
  w.key("other");
  w.string(s.text());
  w.end_object();
}

Value Codec<Stack>::to_value(const Stack& s) {
  if (!s.is_other()) return Value(Stack::names[s.kind()]);
  return Value::object({{"other", Value(s.text())}});
}

}  // namespace pl::json
