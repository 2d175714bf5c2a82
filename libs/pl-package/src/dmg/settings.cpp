/*
 * Produces the Python settings for dmgbuild and the command that runs it with them. settings_text
 * writes one assignment after another from the layout, with free text passed through py. An icon's
 * name under files and its key under icon_locations must be the same text, so both come from the
 * same app_name or shown_name.
 */
#include "pl/package/dmg/settings.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/package/vendor.hpp"

namespace pl::package::dmg {

namespace {

std::string path_text(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

void add_location(std::string& out, std::string_view name, DmgPoint pos) {
  out += fmt::format("    {}: ({}, {}),\n", py(name), pos.first, pos.second);
}

}  // namespace

std::string py(std::string_view text) {
  std::string out;
  json::escape_string(out, text);
  return out;
}

std::string settings_text(const fs::path& app, const DmgLayout& layout, const std::optional<fs::path>& picture) {
  const std::string app_name = file_name(app);
  std::string out =
      "# -*- coding: utf-8 -*-\n"
      "# Written by Portlark for the vendored dmgbuild. Every value is a Python literal.\n";
  out += fmt::format("format = {}\n", py(layout.format == DmgFormat::Udzo ? "UDZO" : "ULFO"));
  out += "filesystem = \"HFS+\"\nfiles = [\n";
  out += fmt::format("    ({}, {}),\n", py(path_text(app)), py(app_name));
  for (const auto& e : layout.extras) out += fmt::format("    ({}, {}),\n", py(path_text(e.path)), py(e.shown_name()));
  out += "]\nsymlinks = {\"Applications\": \"/Applications\"}\nicon_locations = {\n";
  add_location(out, app_name, layout.app_pos);
  add_location(out, "Applications", layout.applications_pos);
  for (const auto& e : layout.extras) add_location(out, e.shown_name(), e.pos);
  out += "}\n";
  std::string background = "None";
  switch (layout.background.kind) {
    case DmgBackground::Kind::None: break;
    case DmgBackground::Kind::Color: background = py(layout.background.value); break;
    case DmgBackground::Kind::Image:
    case DmgBackground::Kind::Template:
      // Without a picture the value stays the Python word None, unquoted.
      if (picture) background = py(path_text(*picture));
      break;
  }
  out += fmt::format("background = {}\n", background);
  out += fmt::format("window_rect = ((200, 120), ({}, {}))\n", layout.window.first, layout.window.second);
  out += "default_view = \"icon-view\"\n";
  for (std::string_view name :
       {"show_status_bar", "show_tab_view", "show_toolbar", "show_pathbar", "show_sidebar", "show_icon_preview"})
    out += fmt::format("{} = False\n", name);
  out += "arrange_by = None\nlabel_pos = \"bottom\"\n";
  out += fmt::format("icon_size = {}\ntext_size = {}\n", layout.icon_size, layout.text_size);
  return out;
}

model::CommandSpec dmgbuild_command(const fs::path& settings, std::string_view volume_name, const fs::path& out) {
  // The -I option isolates Python from the user's environment, so the vendor folder has to be put
  // on sys.path by hand. Under -c that folder is sys.argv[1]; pop(1) takes it out, and dmgbuild
  // then sees just -s, the settings, the volume name and the output path as its arguments.
  return model::CommandSpec(
      std::string(kPython),
      {"-I", "-B", "-c",
       "import sys, runpy; sys.path.insert(0, sys.argv.pop(1)); sys.argv[0] = 'dmgbuild'; "
       "runpy.run_module('dmgbuild', run_name='__main__', alter_sys=True)",
       path_text(vendor_dir()), "-s", path_text(settings), std::string(volume_name), path_text(out)});
}

}  // namespace pl::package::dmg
