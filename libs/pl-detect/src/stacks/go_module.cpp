// Go modules (go.mod): a GoReleaser snapshot, a main package, the module's
// program or all programs under cmd/, or a compile check of a library.
#include <system_error>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/go.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

// The path after the first "module " line, trimmed and unquoted.
std::string module_path(std::string_view gomod) {
  while (!gomod.empty()) {
    const size_t end = gomod.find('\n');
    std::string_view line = text::trim_unicode(gomod.substr(0, end));
    if (line.starts_with("module ")) {
      std::string_view path = text::trim_unicode(line.substr(7));
      while (path.starts_with('"')) path.remove_prefix(1);
      while (path.ends_with('"')) path.remove_suffix(1);
      return std::string(path);
    }
    if (end == std::string_view::npos) break;
    gomod.remove_prefix(end + 1);
  }
  return {};
}

bool major_suffix(std::string_view piece) {
  if (piece.size() < 2 || piece.front() != 'v') return false;
  for (char c : piece.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// The last piece of the module path, passing over a major-version suffix
// ("example.com/tool/v2" is "tool"); the folder's name without a path.
std::string module_name(std::string_view path, const fs::path& folder) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (std::string_view piece = path.substr(0, slash); !piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (pieces.size() > 1 && major_suffix(pieces.back())) pieces.pop_back();
  return pieces.empty() ? folder_name(folder) : std::string(pieces.back());
}

// Whether a plain `go build .` makes a program here: a .go file it takes
// (no test file, no file for another platform, no build constraint that
// leaves it out, such as a helper run with `go run build.go`) declares the
// main package. Unreadable files are passed over.
bool builds_main_package(const fs::path& folder) {
  const go::Platform platform = go::this_platform();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".go" || !go::name_builds(path.filename().string(), platform)) continue;
    auto text = read(path);
    if (!text) continue;
    const go::Header header = go::read_header(*text, platform);
    if (header.builds && header.package == "main") return true;
  }
  return false;
}

// The folder under cmd/ named as the module, when there is one.
std::optional<std::string> own_cmd(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder / "cmd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry == name && is_dir(it->path())) return entry;
  }
  return std::nullopt;
}

// Whether `go build ./...` would find a .go file: the folder and the folders
// below it that Go itself enters (not hidden, "_", testdata or vendor ones,
// nor another module). A tree too large to look through counts as holding Go.
bool holds_go_code(const fs::path& folder) {
  constexpr size_t kMostEntries = 20000;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  size_t seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kMostEntries) return true;
    const fs::path& path = it->path();
    std::error_code type_ec;
    const auto st = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(st)) {
      const std::string name = path.filename().string();
      if (name.starts_with('.') || name.starts_with('_') || name == "testdata" || name == "vendor" ||
          name == "node_modules" || is_file(path / "go.mod"))
        it.disable_recursion_pending();
      continue;
    }
    if (path.extension() == ".go" && fs::is_regular_file(st)) return true;
  }
  return false;
}

}  // namespace

void go_module(Acc& acc, const Dir& dir) {
  // A go.mod without Go code (a Hugo module, say) has nothing for Go to build.
  if (!holds_go_code(dir.folder)) return;
  const std::string gomod = read(dir.folder / "go.mod").value_or(std::string());
  const std::string name = module_name(module_path(gomod), dir.folder);
  const std::string& rel = dir.rel_dir;
  acc.stack(Stack::go_module);
  acc.name(dir.depth, 4, name);

  for (const char* config : {".goreleaser.yaml", ".goreleaser.yml", "goreleaser.yaml", "goreleaser.yml"}) {
    if (!is_file(dir.folder / config)) continue;
    acc.target("release", rel,
               target("release", "GoReleaser snapshot", Platform::cli, Stack::go_module,
                      {CommandSpec("goreleaser", {"release", "--snapshot", "--clean"}).in_dir(rel)},
                      {out(rel, "dist/*.tar.gz"), out(rel, "dist/*.zip")}, {"go"}));
    return;
  }

  const std::string cli_name = name + " (command line)";
  auto cli = [&](std::string bin, std::string package, std::string output) {
    acc.target("cli", rel,
               target("cli", cli_name, Platform::cli, Stack::go_module,
                      {CommandSpec("go", {"build", "-trimpath", "-o", std::move(bin), std::move(package)}).in_dir(rel)},
                      {out(rel, output)}));
  };
  if (builds_main_package(dir.folder)) {
    const std::string bin = "build/" + store::sanitize(name);
    cli(bin, ".", glob_escape(bin));
  } else if (auto own = own_cmd(dir.folder, name)) {
    // The module's own program, not the helpers beside it under cmd/.
    const std::string bin = "build/" + store::sanitize(*own);
    cli(bin, "./cmd/" + *own, glob_escape(bin));
  } else if (is_dir(dir.folder / "cmd")) {
    cli("build/", "./cmd/...", "build/*");
  } else if (!dir.site) {
    // Beside a site the module only serves the site's theme.
    acc.target("go-library", rel,
               target("go-library", "Go library (compile check)", Platform::package, Stack::go_module,
                      {CommandSpec("go", {"build", "./..."}).in_dir(rel)}, {}));
  }
}

}  // namespace pl::detect::stacks
