/*
 * Asks macOS's hdiutil whether a file is a readable disk image and turns the answer into a
 * sentence for the person. An empty result means there is nothing to complain about, which covers
 * more than a good image: a path that is not a regular file and a tool that could not be started
 * give it too.
 */
#include "pl/detect/dmg_check.hpp"

#include <fmt/format.h>

#include <system_error>

#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::import {

std::optional<std::string> check_dmg(const fs::path& path) { return check_dmg(path, kDmgCheckLimit); }

std::optional<std::string> check_dmg(const fs::path& path, std::chrono::milliseconds limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // Absolute without resolving links, so the message names what the person picked.
  fs::path abs = fs::absolute(path, ec);
  // The path as given still yields a name and an argument for the tool.
  if (ec) abs = path;
  const std::string name = text::from_utf8_lossy(abs.filename().native());
  const fs::path folder = abs.has_parent_path() ? abs.parent_path() : fs::path("/");

  model::CommandSpec cmd("hdiutil", {"imageinfo", text::from_utf8_lossy(abs.native())});
  cmd.cwd = folder.native();
  runner::RunOptions opts;
  opts.timeout = limit;
  std::optional<std::string> last_error;
  auto outcome = runner::run(cmd, folder, std::move(opts), [&](const runner::LogLine& line) {
    if (line.stream != runner::Stream::err) return;
    auto trimmed = text::trim_unicode(line.text);
    // Each non-blank stderr line replaces the one before, so the message quotes the last.
    if (!trimmed.empty()) last_error = std::string(trimmed);
  });
  if (!outcome) return std::nullopt;  // hdiutil could not be started: nothing to say about the image
  // Tested before ok(), so a run cut off by the limit is not reported as a bad image.
  if (outcome->timed_out)
    return fmt::format("{} did not answer in 20 seconds, so it could not be checked as a disk image.", name);
  if (outcome->ok()) return std::nullopt;
  return fmt::format("{} is not a disk image macOS can open{}. Rebuild it, or pick the file again.", name,
                     last_error ? fmt::format(" ({})", *last_error) : std::string());
}

}  // namespace pl::detect::import
