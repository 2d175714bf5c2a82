// Opening an address in the default browser and showing an item in the file
// manager, through the programs the desktop provides (found on the user's
// PATH). The page names what is opened, so both are checked first and passed
// as single arguments, never through a shell.
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/model/command.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/run.hpp"

namespace pl::desktop {

namespace {

constexpr std::chrono::seconds kOpenLimit{10};

// "file://" and the path with every byte but unreserved ones and "/"
// escaped, so nothing in a name can leave the quoted item list.
std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  for (const auto& part : path.relative_path()) out += "/" + http::query_escape(part.string());
  return out;
}

Answer answered(const Status& s) { return s ? Answer::success(nullptr) : Answer::failure(text(s.error())); }

}  // namespace

Status open_with(std::string program, std::vector<std::string> args, const std::filesystem::path& folder) {
  PL_TRY(runner::capture(model::CommandSpec(std::move(program), std::move(args)), folder, kOpenLimit));
  return ok();
}

Status reveal(const std::filesystem::path& item) {
  Status shown = open_with("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                     "/org/freedesktop/FileManager1", "--method",
                                     "org.freedesktop.FileManager1.ShowItems",
                                     fmt::format("['{}']", file_uri(item)), ""});
  if (shown) return ok();
  // Without a file manager service, open the folder that holds the item:
  // opening the item itself could run it.
  return open_with("xdg-open", {item.parent_path().string()});
}

Status open_in_browser(std::string_view address) {
  auto url = check_url(address);
  if (!url) return std::unexpected(msg(std::move(url.error())));
  return open_with("xdg-open", {*url});
}

namespace body {

Answer open_url(Call& call) { return answered(open_in_browser(call.arg<std::string>(0))); }

Answer reveal_in_finder(Call& call) {
  auto path = check_reveal(call.arg<std::string>(0));
  if (!path) return Answer::failure(std::move(path.error()));
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto known = check_known_place(**ctx, *path);
  if (!known) return Answer::failure(std::move(known.error()));
  return answered(reveal(*known));
}

}  // namespace body

}  // namespace pl::desktop
