/*
 * Compares, checks and converts DMG layouts. The functions in dmg test a layout's ranges and
 * whether its paths can be stored as text, while the codecs turn backgrounds and number pairs into
 * JSON and back. The background codec takes whatever string it finds as the value, so a badly
 * formed colour gets through reading and is caught by validate.
 */
#include "pl/package/dmg/layout.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detection.hpp"
#include "pl/json/adjacent.hpp"
#include "pl/json/json.hpp"

namespace pl::package {

namespace {

// The position of a word is the number of its Kind: reading casts the tag index to Kind and
// writing indexes this array by Kind, so the two must keep the same order.
constexpr std::array<std::string_view, 4> kKinds{"none", "color", "image", "template"};

bool is_colour(std::string_view v) {
  // Length 4 is #RGB and length 7 is #RRGGBB: "#fa0" passes, "#ffaa00cc" does not. The size test
  // comes first, so v[0] is not read from an empty view.
  if ((v.size() != 4 && v.size() != 7) || v[0] != '#') return false;
  for (char c : v.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

bool operator==(const DmgBackground& a, const DmgBackground& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == DmgBackground::Kind::Image) return fsx::same_components(a.image_path(), b.image_path());
  return a.value == b.value;
}

bool operator==(const DmgExtra& a, const DmgExtra& b) {
  return fsx::same_components(a.path, b.path) && a.name == b.name && a.pos == b.pos;
}

std::string DmgExtra::shown_name() const { return name ? *name : dmg::file_name(path); }

DmgLayout DmgLayout::default_for(std::string_view app_name) {
  DmgLayout l;
  l.volume_name = std::string(app_name);
  l.template_ = "clean-light";
  return l;
}

namespace dmg {

Status validate(const DmgLayout& layout) {
  const auto [w, h] = layout.window;
  if (w < 320 || w > 3000 || h < 200 || h > 2000)
    return std::unexpected(msg(fmt::format("window size {}x{} is outside 320x200 to 3000x2000", w, h)));
  if (layout.icon_size < 16 || layout.icon_size > 512) return std::unexpected(msg("icon size must be between 16 and 512"));
  if (layout.text_size < 10 || layout.text_size > 16) return std::unexpected(msg("text size must be between 10 and 16"));
  if (layout.background.kind == DmgBackground::Kind::Color && !is_colour(layout.background.value))
    return std::unexpected(msg(fmt::format("background colour must look like #RRGGBB, not {}", layout.background.value)));
  return ok();
}

std::string file_name(const fs::path& path) { return detect::last_name(path); }

Status check_writable(const DmgLayout& layout) {
  // JSON strings must be UTF-8, but a native path can hold other bytes. The background is tested
  // for an Image alone, where its value is a path.
  bool fine = layout.background.kind != DmgBackground::Kind::Image || text::is_utf8(layout.background.value);
  for (const auto& e : layout.extras) fine = fine && text::is_utf8(e.path.native());
  if (!fine) return std::unexpected(json_error("path contains invalid UTF-8 characters"));
  return ok();
}

}  // namespace dmg
}  // namespace pl::package

namespace pl::json {

using package::DmgBackground;

template <class A, class B>
Status Codec<std::pair<A, B>>::read(In in, std::pair<A, B>& out) {
  PL_TRY(expect_array(in));
  if (in.size() != 2)
    return std::unexpected(in.error_after(fmt::format("invalid length {}, expected a tuple of size 2", in.size())));
  auto c = in.cursor();
  In item = in;
  c.next_element(item);
  PL_TRY(read_into(item, out.first));
  c.next_element(item);
  return read_into(item, out.second);
}

template <class A, class B>
void Codec<std::pair<A, B>>::write(Writer& w, const std::pair<A, B>& p) {
  w.begin_array();
  json::write(w, p.first);
  json::write(w, p.second);
  w.end_array();
}

template <class A, class B>
Value Codec<std::pair<A, B>>::to_value(const std::pair<A, B>& p) {
  return Value::array({json::to_value(p.first), json::to_value(p.second)});
}

// The member templates are defined in this file, so other source files can link only against the
// instantiations named here; a pair of other types needs its own line.
template struct Codec<std::pair<uint32_t, uint32_t>>;
template struct Codec<std::pair<int32_t, int32_t>>;

Status Codec<DmgBackground>::read(In in, DmgBackground& out) {
  auto tag = PL_TRY(read_adjacent_tag(in, package::kKinds, "DmgBackground"));
  DmgBackground b;
  b.kind = static_cast<DmgBackground::Kind>(tag.index);
  // A None background ignores a value in the input, while the other kinds fail without one. Since
  // out is assigned last, a failed read leaves it unchanged.
  if (b.kind != DmgBackground::Kind::None) {
    if (!tag.value) return std::unexpected(in.error_after("missing field `value`"));
    PL_TRY(read_into(*tag.value, b.value));
  }
  out = std::move(b);
  return ok();
}

void Codec<DmgBackground>::write(Writer& w, const DmgBackground& b) {
  w.begin_object();
  w.key("kind");
  w.string(package::kKinds[static_cast<size_t>(b.kind)]);
  if (b.kind != DmgBackground::Kind::None) {
    w.key("value");
    w.string(b.value);
  }
  w.end_object();
}

Value Codec<DmgBackground>::to_value(const DmgBackground& b) {
  Object o;
  o.set("kind", Value(package::kKinds[static_cast<size_t>(b.kind)]));
  if (b.kind != DmgBackground::Kind::None) o.set("value", Value(b.value));
  return Value(std::move(o));
}

}  // namespace pl::json
