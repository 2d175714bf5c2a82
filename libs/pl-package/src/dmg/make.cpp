/*
 * Builds a DMG from an app folder and a layout. make_dmg first checks the layout, the files and
 * Python, then puts the background and the settings file into a temporary folder, and at last runs
 * dmgbuild and hdiutil there. The settings must be written before the command that names them
 * runs.
 */
#include "pl/package/dmg/make.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/build_into.hpp"
#include "pl/package/dmg/settings.hpp"
#include "pl/package/dmg/templates.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::dmg {

namespace {

// The builder runs in the temporary folder: every path the settings name is
// made absolute first.
DmgLayout anchored_layout(DmgLayout layout) {
  for (auto& e : layout.extras) e.path = exec::anchored(e.path);
  if (layout.background.kind == DmgBackground::Kind::Image)
    layout.background = DmgBackground::image(exec::anchored(layout.background.image_path()));
  return layout;
}

}  // namespace

// A volume name of white space alone counts as missing. The fallback drops the last extension of
// the app's file name, so "Demo.app" gives "Demo"; with no file name left it is "App".
std::string volume_name_for(const fs::path& app, const DmgLayout& layout) {
  if (!text::trim_unicode(layout.volume_name).empty()) return layout.volume_name;
  const std::string name = file_name(app);
  std::string stem = name.empty() ? std::string() : fs::path(name).stem().string();
  return stem.empty() ? "App" : stem;
}

Result<model::Artifact> make_dmg(const fs::path& app, const DmgLayout& layout, const fs::path& out,
                                 const jobs::JobCtx& job) {
  PL_TRY(validate(layout));
  std::error_code ec;
  // Because ec is passed, a failed lookup returns false instead of throwing, and so is reported as
  // not found.
  if (!fs::is_directory(app, ec)) return std::unexpected(not_found("app " + text::from_utf8_lossy(app.native())));
  for (const auto& e : layout.extras)
    if (!fs::exists(e.path, ec)) return std::unexpected(not_found("extra file " + text::from_utf8_lossy(e.path.native())));
  if (!fs::exists(kPython, ec)) return std::unexpected(not_installed(std::string(kPythonMissing)));

  const TempFolder temp = PL_TRY(TempFolder::make(kTempDmg));
  const DmgLayout laid = anchored_layout(layout);
  job.info("Drawing the window background");
  const auto picture = PL_TRY(dmg_templates::render_background(laid, temp / "background"));
  const fs::path settings = temp / "settings.py";
  PL_TRY(store::write_atomic(settings, settings_text(exec::anchored(app), laid, picture)));
  const std::string volume = volume_name_for(app, layout);
  job.info(fmt::format("Building {}", file_name(out)));
  // Verification needs the finished image, so it comes second; a non-zero exit of either command
  // becomes the error of the whole build.
  PL_TRY(build_into(out, [&](const fs::path& partial) -> Result<exec::Probe> {
    const fs::path image = exec::anchored(partial);
    PL_TRY(exec::step(dmgbuild_command(settings, volume, image), temp.path(), job));
    return exec::step(exec::cmd("hdiutil", {"verify", exec::arg(image)}), temp.path(), job);
  }));
  return artifact(out, "dmg", model::Platform::mac_o_s);
}

}  // namespace pl::package::dmg
