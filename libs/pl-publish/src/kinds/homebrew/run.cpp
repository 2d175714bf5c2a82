// The Homebrew publishing run: the release checked, the app name read from
// the download, the tap file written.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/repo_files.hpp"

namespace pl::publish::homebrew {

namespace {

namespace fs = std::filesystem;

// The leading dot is refused because of hidden entries such as "._My App.app", which macOS
// archives can carry beside the real bundle.
bool app_entry(std::string_view name) { return name.ends_with(".app") && !name.starts_with('.'); }

// std::unique drops only neighbours that are equal, so the sort must come first. It also makes
// names[0] the same on each run, which app_name() relies on when it has to pick one.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Reads the names from the archive's listing and unpacks nothing. A command that cannot be run
// gives an empty list, which app_name() answers with its fallback.
std::vector<std::string> apps_in_zip(const jobs::JobCtx& job, const PublishInput& input, const fs::path& file) {
  auto listed = common::exec(job, common::cmd(common::tool(input.config, "unzip"), {"-Z1", common::p(file)}, ""),
                             input.product.root, {}, {});
  if (!listed) return {};
  std::vector<std::string> names;
  size_t start = 0;
  const std::string& out = listed->out;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a line break runs to the end of the output; start then lands past the
    // end and the loop stops.
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + start, end - start);
    // "My App.app/Contents/Info.plist" gives "My App.app", once for each file in the bundle, hence
    // the duplicates to remove. An app inside another folder is not found, as only the first part
    // of the path counts.
    std::string_view top = line.substr(0, line.find('/'));
    if (app_entry(top)) names.emplace_back(top);
    start = end + 1;
  }
  return sorted_unique(std::move(names));
}

// A mounted volume has a device number of its own, so equal numbers mean that nothing is mounted
// at the first path. A failed stat counts as not equal, which keeps the destructor on its careful
// branch.
bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The private folder of one DMG reading. Emptied recursively only when the
// image is known to be gone from its mount point; otherwise only empty
// folders are removed, so a still-mounted image is never written to.
class DmgFolder {
 public:
  explicit DmgFolder(fs::path path) : path_(std::move(path)) {}
  ~DmgFolder() {
    std::error_code ec;
    // Both must hold, the reported detach and the matching device. Otherwise the rmdir calls below
    // run, and they fail on a folder that is busy or not empty and leave it where it is.
    if (detached_ && same_device(mount(), path_)) {
      fs::remove_all(path_, ec);
      return;
    }
    ::rmdir(mount().c_str());
    ::rmdir(path_.c_str());
  }
  // A copy would have a destructor of its own and remove the folder while the first object still
  // used it.
  DmgFolder(const DmgFolder&) = delete;
  DmgFolder& operator=(const DmgFolder&) = delete;
  fs::path mount() const { return path_ / "mnt"; }
  // Call this only after hdiutil has reported a successful detach, as it opens the way to the
  // recursive removal.
  void detached() { detached_ = true; }

 private:
  fs::path path_;
  bool detached_ = false;
};

// Mounts the image read only in a fresh private folder, lists its top level and detaches it again.
// Every failure gives an empty list and not an error, so an unreadable image costs only the app's
// name.
std::vector<std::string> apps_in_dmg(const jobs::JobCtx& job, const PublishInput& input, const fs::path& file) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp needs six X at the end and writes the real name over them, so the pattern must be a
  // string that can be changed.
  std::string pattern = (base / "portlark-dmg-").string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  // Made right after the folder exists, so each return from here on cleans up through the
  // destructor.
  DmgFolder folder{fs::path(pattern)};
  if (::mkdir(folder.mount().c_str(), 0700) != 0) return {};
  const std::string hdiutil = common::tool(input.config, "hdiutil");
  const std::string mount = common::p(folder.mount());
  auto attached = common::exec(
      job,
      common::cmd(
          hdiutil,
          {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-mountpoint", mount, common::p(file)}, ""),
      input.product.root, {}, {});
  if (!attached || attached->code != 0) return {};
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder.mount(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (app_entry(name)) names.push_back(std::move(name));
  }
  // A listing that broke off may lack the right app, so the part that was read is dropped and the
  // fallback is used.
  if (ec) names.clear();
  // Runs after a failed listing as well, and after the loop's iterator is gone, so this code no
  // longer holds the volume's folder open.
  auto detached = common::exec(job, common::cmd(hdiutil, {"detach", mount, "-force"}, ""), input.product.root, {}, {});
  if (detached && detached->code == 0) folder.detached();
  return sorted_unique(std::move(names));
}

}  // namespace

std::vector<std::string> apps_in(const jobs::JobCtx& job, const PublishInput& input, const fs::path& file) {
  // Lower case, so "App.DMG" is read like "App.dmg". Other file types give no names.
  const std::string ext = text::to_ascii_lower(file.extension().string());
  if (ext == ".zip") return apps_in_zip(job, input, file);
  if (ext == ".dmg") return apps_in_dmg(job, input, file);
  return {};
}

std::string app_name(const jobs::JobCtx& job, std::string_view file_name, const std::vector<std::string>& names,
                     const std::string& fallback) {
  if (names.empty()) {
    job.info(fmt::format("Could not read the .app name from {}; using {}. Set \"app\" if that is wrong.", file_name,
                         fallback));
    return fallback;
  }
  if (names.size() == 1) {
    job.info(fmt::format("The app inside {} is {}.", file_name, names[0]));
    return names[0];
  }
  // With "A.app" and "B.app" inside and the fallback "B.app", B is used; with the fallback "C.app"
  // it is A, the first in sorted order.
  const bool has_fallback = std::find(names.begin(), names.end(), fallback) != names.end();
  const std::string& used = has_fallback ? fallback : names[0];
  job.info(fmt::format("{} holds several apps ({}); using {}. Set \"app\" to choose another.", file_name,
                       fmt::join(names, ", "), used));
  return used;
}

// Everything that can stop the run, from the settings and token to the release, its asset and the
// checksum, comes before commit_text(), which writes the tap. A failure on the way leaves the tap
// file as it was.
Result<PublishResult> Homebrew::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  const Spec s = PL_TRY(spec(input));
  const common::Env env = PL_TRY(repo_files::token_env(secrets, input.config));

  const model::Artifact& file = *s.artifact;
  const std::string file_name = common::file_name(file.path);
  const std::string release =
      PL_TRY(repo_files::read_release(job, input, s.repo, s.formula ? "formula" : "cask", {file_name}, env));
  const std::string url = PL_TRY(repo_files::asset_url_in(input, s.repo, file_name, release));

  std::string app;
  if (!s.formula) {
    if (auto set = common::opt(input.config, "app"))
      app = std::move(*set);
    else
      app = app_name(job, file_name, apps_in(job, input, file.path), input.product.name + ".app");
  }

  // The hash is that of the local file, while Homebrew checks what it downloads from the release.
  // The two must be the same bytes, or brew refuses the download.
  const std::string sha = file.sha256 ? *file.sha256 : PL_TRY(package::checksum::sha256_file(file.path));
  const std::string homepage =
      common::opt(input.config, "homepage").value_or(fmt::format("{}/{}", hosts::kGitHubWeb, s.repo));
  const auto arch = arch_word(file_name);
  if (s.linux_program) job.info(linux_note(file_name));
  const std::string text = s.formula ? formula(input, s.name, url, sha, homepage, arch, s.linux_program)
                                     : cask(input, s.name, url, sha, homepage, app, arch);

  auto committed = PL_TRY(repo_files::commit_text(job, input, s.tap, s.path, text, fmt::format("{} {}", s.name, input.version),
                                      common::opt(input.config, "branch"), kTapDescription, env));
  PublishResult result;
  result.url = fmt::format("{}/{}/blob/HEAD/{}", hosts::kGitHubWeb, s.tap, s.path);
  // Without a commit to name, the file's path in the tap stands in as the id.
  result.remote_id = committed.commit ? *committed.commit : s.path;
  result.already_published = committed.unchanged;
  return result;
}

}  // namespace pl::publish::homebrew
