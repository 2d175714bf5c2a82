#pragma once
// The disk-image window: what the Finder shows (window and icon sizes, the
// background, where the app, the Applications link and extra items stand) and
// the image's format, with their JSON forms, the default layout, the checks
// before a layout is used and the names items bear inside the image.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/path.hpp"
#include "pl/json/record.hpp"

namespace pl::package {

namespace fs = std::filesystem;

// (width, height) in points.
using DmgSize = std::pair<uint32_t, uint32_t>;
// (x, y) in window points; nothing limits them to the window.
using DmgPoint = std::pair<int32_t, int32_t>;

// What fills the window behind the icons.
struct DmgBackground {
  enum class Kind : uint8_t { None, Color, Image, Template };
  Kind kind = Kind::None;
  // The colour ("#RRGGBB" or "#RGB"), the template id, or the picture's path
  // (its bytes as they are); empty for None.
  std::string value;

  static DmgBackground none() { return {}; }
  static DmgBackground color(std::string colour) { return {Kind::Color, std::move(colour)}; }
  static DmgBackground image(const fs::path& picture) { return {Kind::Image, picture.native()}; }
  static DmgBackground template_(std::string id) { return {Kind::Template, std::move(id)}; }

  fs::path image_path() const { return fs::path(value); }

  // Image paths compare component by component; the rest exactly.
  friend bool operator==(const DmgBackground& a, const DmgBackground& b);
};

// One further item copied into the image.
struct DmgExtra {
  fs::path path;
  std::optional<std::string> name;  // the name in the image; the path's file name when absent
  DmgPoint pos{0, 0};

  // `name` when present (even empty), else dmg::file_name(path).
  std::string shown_name() const;

  // Paths compare component by component.
  friend bool operator==(const DmgExtra& a, const DmgExtra& b);
};

// The two read-only compressed formats of hdiutil.
enum class DmgFormat : uint8_t { Ulfo, Udzo };

struct DmgLayout {
  std::string volume_name;
  DmgSize window{660, 400};
  uint32_t icon_size = 128;
  uint32_t text_size = 13;
  DmgBackground background = DmgBackground::template_("clean-light");
  DmgPoint app_pos{180, 190};
  DmgPoint applications_pos{480, 190};
  std::vector<DmgExtra> extras;
  DmgFormat format = DmgFormat::Ulfo;
  // The built-in template the layout was made from; building never reads it.
  std::optional<std::string> template_;

  // The default layout with the volume name `app_name`, unchanged.
  static DmgLayout default_for(std::string_view app_name);

  bool operator==(const DmgLayout&) const = default;
};

namespace dmg {

// The name of the product document that holds a product's layout.
inline constexpr std::string_view kDocument = "dmg-layout";

// The checks a layout must pass before it is stored or built, in order; the
// first that fails is the plain message of the error.
Status validate(const DmgLayout& layout);

// The path's last component as text (bytes that are not UTF-8 become U+FFFD);
// empty when it has none (empty, a root, ending in "..").
std::string file_name(const fs::path& path);

// The JSON writer turns bytes that are not UTF-8 into U+FFFD; a layout whose
// paths are not UTF-8 is refused before it is written, so that it never comes
// back changed.
Status check_writable(const DmgLayout& layout);

}  // namespace dmg
}  // namespace pl::package

// A pair is an array of exactly two numbers.
template <class A, class B>
struct pl::json::Codec<std::pair<A, B>> {
  static Status read(In in, std::pair<A, B>& out);
  static void write(Writer& w, const std::pair<A, B>& p);
  static Value to_value(const std::pair<A, B>& p);
};

// "kind" and "value" in either order, other keys ignored; written kind first,
// and none as the kind alone.
template <>
struct pl::json::Codec<pl::package::DmgBackground> {
  static Status read(In in, pl::package::DmgBackground& out);
  static void write(Writer& w, const pl::package::DmgBackground& b);
  static Value to_value(const pl::package::DmgBackground& b);
};

template <>
struct pl::json::Enum<pl::package::DmgFormat> {
  static constexpr std::array<std::string_view, 2> names{"ulfo", "udzo"};
};

template <>
struct pl::json::Record<pl::package::DmgExtra> {
  using T = pl::package::DmgExtra;
  static constexpr std::string_view name = "DmgExtra";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::name>{"name", Need::Optional},
                      Field<&T::pos>{"pos", Need::Required});
};

template <>
struct pl::json::Record<pl::package::DmgLayout> {
  using T = pl::package::DmgLayout;
  static constexpr std::string_view name = "DmgLayout";
  static constexpr auto fields = std::make_tuple(
      Field<&T::volume_name>{"volume_name", Need::Required}, Field<&T::window>{"window", Need::Required},
      Field<&T::icon_size>{"icon_size", Need::Required}, Field<&T::text_size>{"text_size", Need::Required},
      Field<&T::background>{"background", Need::Required}, Field<&T::app_pos>{"app_pos", Need::Required},
      Field<&T::applications_pos>{"applications_pos", Need::Required},
      Field<&T::extras>{"extras", Need::Default}, Field<&T::format>{"format", Need::Required},
      Field<&T::template_>{"template", Need::Optional});
};
