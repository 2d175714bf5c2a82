/*
 * Records by SHA-256 the project files that a list of commands names or that a known tool would
 * load, so an approval can be compared with the disk later. pins_for derives the files from the
 * program, its arguments and tool tables, and gathers them in a local Pins object. verify repeats
 * that derivation and compares the two lists in both directions, so a change to the derivation
 * also changes which earlier approvals still hold. code_note words the pins as a notice. The
 * second half checks, creates and removes temporary run folders, whose lifetime is bound to a
 * RunDir object.
 */
#include "pl/runner/own_pins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/model/program_name.hpp"
#include "pl/store/private.hpp"

namespace pl::own_pins {

// ---- Hashing -------------------------------------------------------------------

Result<std::string> sha256_file(const fs::path& path) {
  // The digest is kept as hex text, the form verify compares and code_note shortens. A file that
  // cannot be read comes back as an error, which Pins::pin drops without a message.
  auto md = PL_TRY(crypto::file_digest(path, crypto::Digest::sha256));
  return ids::hex(std::span<const uint8_t>(md.data(), md.size()));
}

// ---- Programs: interpreters and task runners ------------------------------------

namespace {

// Covers versioned names. "python3.11" leaves "3.11", which is digits and dots only, so it passes,
// while "python-config" fails at the dash. Plain "python" leaves nothing, and all_of over an empty
// range is true.
bool is_python_name(std::string_view name) {
  if (!name.starts_with("python")) return false;
  return std::ranges::all_of(name.substr(6), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool is_interpreter_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"sh",   "zsh",  "ksh",    "php",     "lua",     "bash",
                                                "dash", "fish", "node",   "ruby",    "perl",    "python",
                                                "nodejs", "python2", "python3", "Rscript"};
  return std::ranges::find(kNames, name) != std::end(kNames) || is_python_name(name);
}

// Folders listed whole, in one directory read each.
enum class Listing { None, MvnWrapper, GradleWrapper, Pulumi, Terraform };

// One row per tool family. A command whose program is in names gets files looked up in the project
// folder and in each project folder its folder_options point to; listing adds files whose names
// cannot be written down beforehand.
struct Runner {
  std::vector<std::string_view> names;
  std::vector<std::string_view> folder_options;
  std::vector<std::string_view> files;
  Listing listing = Listing::None;
};

const std::vector<Runner>& runners() {
  using V = std::vector<std::string_view>;
  static const V kNpmFiles = {"package.json", "package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml",
                              "pnpm-workspace.yaml", "yarn.lock", "bun.lock", "bun.lockb", ".npmrc", ".yarnrc",
                              ".yarnrc.yml"};
  static const V kRubyFiles = {"Rakefile", "rakefile", "Gemfile", "Gemfile.lock"};
  static const V kPythonFiles = {"pyproject.toml", "uv.lock", "poetry.lock"};
  // Built on first use and constant afterwards, so the pointer runner_named returns stays valid
  // after the call. A row added here reaches both is_runner and pin_runner_files without further
  // changes.
  static const std::vector<Runner> kRunners = {
      {{"npm", "npx"}, {"--prefix", "-w", "--workspace"}, kNpmFiles},
      {{"pnpm"}, {"-C", "--dir", "--prefix"}, kNpmFiles},
      {{"yarn"}, {"--cwd"}, kNpmFiles},
      {{"bun"}, {"--cwd"}, kNpmFiles},
      {{"make"}, {"-C", "--directory"}, {"Makefile", "makefile", "GNUmakefile"}},
      {{"just"}, {"-d", "--working-directory", "-f", "--justfile"}, {"justfile", "Justfile", ".justfile"}},
      {{"rake"}, {}, kRubyFiles},
      {{"gradle", "gradlew"},
       {"-p", "--project-dir"},
       {"gradlew", "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts", "gradle.properties"},
       Listing::GradleWrapper},
      {{"mvn", "mvnw"}, {"-f", "--file"}, {"pom.xml", "mvnw"}, Listing::MvnWrapper},
      {{"task"}, {"-d", "--dir", "-t", "--taskfile"}, {"Taskfile.yml", "Taskfile.yaml"}},
      {{"fastlane"}, {}, {"fastlane/Fastfile", "fastlane/Appfile", "Gemfile", "Gemfile.lock"}},
      {{"cargo"}, {"--manifest-path"}, {"Cargo.toml", "Cargo.lock", ".cargo/config.toml", ".cargo/config"}},
      {{"bundle"}, {}, kRubyFiles},
      {{"uv"}, {"--directory", "--project"}, kPythonFiles},
      {{"poetry"}, {"-C", "--directory"}, kPythonFiles},
      {{"deno"}, {}, {"deno.json", "deno.jsonc", "deno.lock"}},
      {{"go"}, {"-C"}, {"go.mod", "go.sum", "go.work"}},
      {{"terraform"}, {"-chdir"}, {}, Listing::Terraform},
      {{"cdk"}, {"--cwd", "-C"}, {"cdk.json", "cdk.context.json", "package.json", "package-lock.json"}},
      {{"pulumi"}, {"--cwd", "-C"}, {"Pulumi.yaml", "Pulumi.yml", "package.json", "requirements.txt"}, Listing::Pulumi},
      {{"wrangler"}, {}, {"wrangler.toml", "wrangler.json", "wrangler.jsonc", "package.json"}},
      {{"firebase"}, {}, {"firebase.json", ".firebaserc", "package.json"}},
      {{"netlify"}, {}, {"netlify.toml", "package.json"}},
      {{"serverless", "sls"},
       {},
       {"serverless.yml", "serverless.yaml", "serverless.json", "serverless.ts", "serverless.js", "package.json"}},
      {{"sst"}, {"--cwd", "-C"}, {"sst.config.ts", "sst.config.js", "sst.json", "package.json"}},
  };
  return kRunners;
}

const Runner* runner_named(std::string_view name) {
  for (const auto& r : runners())
    if (std::ranges::find(r.names, name) != r.names.end()) return &r;
  return nullptr;
}

// The entry files of a folder handed to the interpreter.
std::vector<std::string_view> entry_files(std::string_view interpreter) {
  // Only interpreters that can start from a folder have entries. For the others, such as "bash",
  // the list is empty and pins_for skips the folder step.
  if (interpreter == "node" || interpreter == "nodejs") return {"package.json", "index.js"};
  if (is_python_name(interpreter)) return {"__main__.py"};
  return {};
}

}  // namespace

bool is_interpreter(std::string_view program) { return is_interpreter_name(model::program_name(program)); }
bool is_runner(std::string_view program) { return runner_named(model::program_name(program)) != nullptr; }

// ---- Paths -----------------------------------------------------------------------

bool inside(const fs::path& folder, const fs::path& path) {
  fs::path lexical_path = fsx::lexical(path);
  fs::path lexical_folder = fsx::lexical(folder);
  // An empty folder ("." or "") would hold every path lexically; only the
  // canonical comparison can judge it.
  if (!lexical_folder.empty() && fsx::inside(lexical_path, lexical_folder)) return true;
  std::error_code ec;
  fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return false;
  // Handles a project reached through a link when the path is already resolved: with /work linked
  // to /data/work, the file /data/work/a matches only the canonical folder.
  if (fsx::inside(lexical_path, canonical_folder)) return true;
  // The last case is a path written through a link while its real place is in the project. A path
  // that cannot be resolved counts as outside.
  fs::path canonical_path = fs::canonical(lexical_path, ec);
  if (ec) return false;
  return fsx::inside(canonical_path, canonical_folder);
}

std::string relative(const fs::path& base, const fs::path& path) {
  auto rest = fsx::strip_prefix(path, base);
  if (!rest) {
    std::error_code ec;
    fs::path canonical_base = fs::canonical(base, ec);
    // Pins hold canonical paths, while base may be written through a link, so the first strip can
    // fail for a file that is in the project. If this one fails too, the full path is shown.
    if (!ec) rest = fsx::strip_prefix(path, canonical_base);
  }
  return text::from_utf8_lossy(rest ? rest->native() : path.native());
}

// ---- Pinning -----------------------------------------------------------------------

namespace {

// Relative texts are taken from the project folder, not from the folder this process happens to
// run in.
fs::path joined(const fs::path& project, std::string_view text) {
  fs::path p(text);
  return p.is_absolute() ? p : project / p;
}

// Gathers pins; a path already pinned is not hashed again.
class Pins {
 public:

  // The file at `path`, by canonical path, when it is a regular file (and,
  // with the limit, at most 16 MiB). Every failure is silent.
  void pin(const fs::path& path, bool limited) {
    std::error_code ec;
    // Resolving first makes two spellings of one file, or a link and its target, end up as a
    // single pin. It also means the pin names the real file, which is why later lookups compare
    // canonical paths.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return;
    for (const auto& p : list_)
      if (fsx::same_components(p.path, canonical)) return;
    struct stat st {};
    // Folders, pipes and devices are left out before anything is read; opening a pipe for hashing
    // could block without end.
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A file exactly at the limit is still pinned. One that grows past it later drops out of the
    // new list, and verify then reports it as gone rather than as changed.
    if (limited && static_cast<uintmax_t>(st.st_size) > size_limit) return;
    auto digest = sha256_file(canonical);
    if (!digest) return;
    list_.push_back({canonical.string(), std::move(*digest)});
  }

  // Every entry of `folder` whose name passes `keep`; a folder that cannot be
  // listed adds nothing.
  template <class Keep>
  void pin_listed(const fs::path& folder, Keep keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // The listing is finished before any hashing starts. Subfolders are not entered, and pin
    // itself drops entries that are not regular files, so keep needs to judge names only. If the
    // listing breaks off, the names found so far are still pinned.
    std::vector<fs::path> names;
    for (; !ec && it != end; it.increment(ec))
      if (keep(std::string_view(it->path().filename().native()))) names.push_back(it->path());
    for (const auto& p : names) pin(p, true);
  }

  // Sorting by path makes the order independent of the order of commands and of directory reads.
  // The list is moved out, so the object is used up; the && makes callers write std::move to say
  // so.
  std::vector<PinnedFile> take() && {
    std::ranges::stable_sort(list_, [](const PinnedFile& a, const PinnedFile& b) {
      return fs::path(a.path).compare(fs::path(b.path)) < 0;
    });
    return std::move(list_);
  }

 private:
  std::vector<PinnedFile> list_;
};

// Folders named by the texts (a file stands for its folder), inside the
// project, each once, in first-seen order.
std::vector<fs::path> named_dirs(const fs::path& project, std::span<const std::string> texts) {
  std::vector<fs::path> out;
  for (const auto& text : texts) {
    // An empty text would stand for the project folder itself, and a leading dash marks an option,
    // not a folder.
    if (text.empty() || text.starts_with('-')) continue;
    fs::path p = joined(project, text);
    std::error_code ec;
    auto st = fs::status(p, ec);
    fs::path dir;
    if (!ec && fs::is_directory(st))
      dir = p;
    else if (!ec && fs::is_regular_file(st) && p.has_parent_path())
      dir = p.parent_path();
    else
      continue;
    if (!inside(project, dir)) continue;
    // Compares against the folders kept so far, so "web" and "web/package.json" together yield one
    // folder. The scan keeps first-seen order, which a set would lose.
    if (std::ranges::any_of(out, [&](const fs::path& d) { return fsx::same_components(d, dir); })) continue;
    out.push_back(std::move(dir));
  }
  return out;
}

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::ranges::any_of(endings, [&](std::string_view e) { return name.ends_with(e); });
}

void pin_runner_files(Pins& pins, const fs::path& project, const Runner& runner,
                      const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Both spellings are understood: "--prefix=web" has '=' at index 8, so the text from index 9,
    // "web", is taken, and "--prefix web" takes the next argument. The break ends the search for
    // this argument, so it adds at most one name.
    for (std::string_view opt : runner.folder_options) {
      if (a.size() > opt.size() && a.starts_with(opt) && a[opt.size()] == '=') {
        names.push_back(a.substr(opt.size() + 1));
        break;
      }
      // "-chdir" is only ever written with "=".
      if (a == opt && opt != "-chdir" && i + 1 < args.size()) {
        names.push_back(args[i + 1]);
        break;
      }
    }
  }
  // The project folder comes first whatever the options say, since a tool may still read files
  // there. A folder that names the project again costs only lookups, because Pins skips files it
  // already has.
  std::vector<fs::path> folders{project};
  for (auto& d : named_dirs(project, names)) folders.push_back(std::move(d));

  for (const auto& folder : folders) {
    // Names are tried blindly; the ones that do not exist fail in pin without a trace. A file
    // created later under one of these names therefore shows up in verify as new.
    for (std::string_view f : runner.files) pins.pin(folder / f, true);
    auto everything = [](std::string_view) { return true; };
    switch (runner.listing) {
      case Listing::None: break;
      case Listing::MvnWrapper: pins.pin_listed(folder / ".mvn/wrapper", everything); break;
      case Listing::GradleWrapper: pins.pin_listed(folder / "gradle/wrapper", everything); break;
      case Listing::Pulumi:
        // Stack files carry a free middle part, as in "Pulumi.dev.yaml", so they must be found by
        // listing. "Pulumi.yaml" matches as well but was already pinned through files and is not
        // hashed twice.
        pins.pin_listed(folder, [](std::string_view n) {
          return n.size() >= 7 && n.starts_with("Pulumi.") && ends_with_any(n, {".yaml", ".yml"});
        });
        break;
      case Listing::Terraform:
        pins.pin_listed(folder, [](std::string_view n) { return ends_with_any(n, {".tf", ".tf.json", ".tfvars"}); });
        break;
    }
  }
}

}  // namespace

std::vector<PinnedFile> pins_for(const fs::path& project, std::span<const model::CommandSpec> commands) {
  Pins pins;
  for (const auto& cmd : commands) {
    // The program, whatever its size, when it is a file of the project.
    if (cmd.program.starts_with('/') && inside(project, cmd.program)) pins.pin(cmd.program, false);

    // Files named by the arguments, also as the value of "--option=value".
    for (const auto& a : cmd.args) {
      std::string_view text = a;
      if (text.starts_with('-')) {
        // The value starts after the first '=', so "--define=a=b" yields "a=b". An option without
        // '=' holds no file name, and a value in the next argument is seen when the loop reaches
        // that argument.
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        text = text.substr(eq + 1);
      }
      if (text.empty()) continue;
      fs::path p = joined(project, text);
      // Texts that are no file at all, such as a subcommand "build", also get here and are simply
      // dropped by pin.
      if (inside(project, p)) pins.pin(p, true);
    }

    std::string_view name = model::program_name(cmd.program);
    if (const Runner* r = runner_named(name)) pin_runner_files(pins, project, *r, cmd.args);

    if (is_interpreter_name(name)) {
      auto entries = entry_files(name);
      if (entries.empty()) continue;
      std::vector<std::string> folders;
      for (const auto& a : cmd.args) {
        if (a.starts_with('-')) continue;
        std::error_code ec;
        // Only real folders go on. named_dirs would turn a file into its parent, so "node
        // tools/run.js" would otherwise pin tools/package.json and tools/index.js although the
        // folder was not what was handed over.
        if (fs::is_directory(joined(project, a), ec)) folders.push_back(a);
      }
      for (const auto& dir : named_dirs(project, folders))
        for (std::string_view e : entries) pins.pin(dir / e, true);
    }
  }
  return std::move(pins).take();
}

// Succeeds only if both lists hold the same paths with the same digests. The approved files are
// checked first, so when one file has replaced another the message names the one that disappeared.
// Any single difference ends the check.
Checked<void> verify(const fs::path& project, std::span<const model::CommandSpec> commands,
                     std::span<const PinnedFile> approved) {
  auto current = pins_for(project, commands);
  auto find_in = [](std::span<const PinnedFile> list, const std::string& path) -> const PinnedFile* {
    for (const auto& p : list)
      if (fsx::same_components(p.path, path)) return &p;
    return nullptr;
  };
  for (const auto& a : approved) {
    const PinnedFile* now = find_in(current, a.path);
    if (!now)
      return std::unexpected(
          fmt::format("{} is gone or is not what the commands run any more", own_pins::relative(project, a.path)));
    if (now->sha256 != a.sha256)
      return std::unexpected(fmt::format("{} changed after you approved this (its SHA-256 is not the approved one)",
                                         own_pins::relative(project, a.path)));
  }
  for (const auto& c : current)
    if (!find_in(approved, c.path))
      return std::unexpected(
          fmt::format("{} is run now but was not part of what you approved", own_pins::relative(project, c.path)));
  return {};
}

std::optional<PinnedFile> pin_of_program(std::string_view program, std::span<const PinnedFile> pins) {
  // Programs are filled to absolute paths first; a relative one would be
  // resolved against this process's folder, not the command's.
  if (!program.starts_with('/')) return std::nullopt;
  std::error_code ec;
  // Pins hold resolved paths, so the program must be resolved too; a link to a pinned file then
  // finds the pin of its target.
  fs::path canonical = fs::canonical(fs::path(program), ec);
  if (ec) return std::nullopt;
  for (const auto& p : pins)
    if (fsx::same_components(p.path, canonical)) return p;
  return std::nullopt;
}

namespace {

// Code or a module given on the command line: "-c", "-e", "-m", alone or in a
// cluster of short options.
bool inline_code_option(std::string_view a) {
  if (!a.starts_with('-') || a.starts_with("--") || a.find('=') != std::string_view::npos) return false;
  // The letters count at any place in the cluster: "-lc" matches through its 'c'. Long options are
  // left to the caller, which lists the ones it knows.
  return a.substr(1).find_first_of("cem") != std::string_view::npos;
}

}  // namespace

bool runs_project_code(const fs::path& project, std::span<const model::CommandSpec> commands,
                       std::span<const PinnedFile> pins) {
  // Pins are project files by construction, so one is proof enough. The loop below is for commands
  // that run project code without leaving a pin, such as a folder without a known entry file.
  if (!pins.empty()) return true;
  for (const auto& cmd : commands) {
    if (is_runner(cmd.program)) return true;
    if (!is_interpreter(cmd.program)) continue;
    for (const auto& a : cmd.args) {
      if (a == "-") continue;
      if (inline_code_option(a)) return true;
      // "." is answered without looking at the disk, so the result does not depend on the project
      // folder being readable at this moment.
      if (a == "." || a == "./" || a == "--eval" || a == "--print" || a == "--command") return true;
      if (a.starts_with('-')) continue;
      std::error_code ec;
      if (fs::is_directory(joined(project, a), ec)) return true;
    }
  }
  return false;
}

std::optional<std::string> code_note(const fs::path& project, std::span<const model::CommandSpec> commands,
                                     std::span<const PinnedFile> pins) {
  if (!runs_project_code(project, commands, pins)) return std::nullopt;
  if (pins.empty())
    return std::string(
        "Runs project code. Nothing is pinned. Code it calls is not checked, and a file it reads can change after "
        "the last check.");
  std::string list;
  for (const auto& p : pins) {
    if (!list.empty()) list += ", ";
    // Twelve hex digits are for reading only; verify compares the full digest.
    list += fmt::format("{} (SHA-256 {})", own_pins::relative(project, p.path), std::string_view(p.sha256).substr(0, 12));
  }
  return fmt::format(
      "Runs project code. Pinned: {}. Nothing runs if one changes after you approve. Code they call is not checked, "
      "and a file read after the last check can still change.",
      list);
}

// ---- Run folders ---------------------------------------------------------------------

fs::path new_run_dir(const fs::path& store_root, std::string_view kind) {
  return store_root / "tmp" / "run" / ids::run_folder_name(kind);
}

// Judges the text of the path alone, without touching the disk, and is asked again before each
// removal by RunDir. The last three parts must be "tmp", "run" and a name such as
// "ap-0123456789ab": three characters of prefix plus twelve hex digits make 15.
bool is_run_dir(const fs::path& path) {
  std::vector<std::string> parts;
  bool first = true;
  for (const auto& c : path) {
    const std::string& s = c.native();
    // A ".." could make the path end somewhere other than its parts suggest. An inner "." or the
    // empty part after a trailing slash changes nothing and is skipped.
    if (s == "..") return false;
    if (s == "." && first) return false;
    first = false;
    if (s.empty() || s == ".") continue;
    parts.push_back(s);
  }
  if (parts.size() < 3) return false;
  const std::string& name = parts.back();
  if (!text::is_utf8(name) || name.size() != 15) return false;
  if (!(name.starts_with("ap-") || name.starts_with("rb-"))) return false;
  bool hex = std::ranges::all_of(std::string_view(name).substr(3), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  return hex && parts[parts.size() - 3] == "tmp" && parts[parts.size() - 2] == "run";
}

namespace {

// Sets the mode of an entry already seen not to be a link, without following
// a link swapped in since (that gives EOPNOTSUPP). Where the system cannot
// change a mode without following (Linux without /proc), the plain call is
// better than leaving the mode unchanged.
void set_mode(const fs::path& path, fs::perms mode) {
  std::error_code ec;
  fs::permissions(path, mode, fs::perm_options::replace | fs::perm_options::nofollow, ec);
  if (ec && ec != std::errc::operation_not_supported) fs::permissions(path, mode, fs::perm_options::replace, ec);
}

// Undoes what make_read_only does to folders. Deleting an entry needs write permission on its
// folder, not on the entry, so files keep their mode. The folder's mode is set before it is
// listed, because listing may need it; links are not followed.
void make_removable(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(st)) return;
  set_mode(path, fs::perms::owner_all);
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) make_removable(it->path());
}

Error not_a_run_dir(const fs::path& path) {
  return msg(fmt::format("{} is not a work folder of Portlark, so it is not used. Ask for the publish again.",
                         text::from_utf8_lossy(path.native())));
}

// The path's folder, resolved as far as it exists, must be the store's own
// "tmp/run": a path read back from a stored request must not name a folder
// elsewhere that merely ends in "tmp/run".
bool in_store_run_folder(const fs::path& path, const fs::path& store_root) {
  std::error_code ec;
  fs::path root = fs::absolute(store_root, ec);
  if (ec) return false;
  root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path parent = fs::absolute(path, ec);
  if (ec) return false;
  // The last name is cut off before links are resolved. If the run folder itself is a link, it is
  // thus judged by where the link lies, and remove_all later deletes the link and not its target.
  parent = fs::weakly_canonical(fsx::lexical(parent).parent_path(), ec);
  if (ec) return false;
  return fsx::same_components(parent, root / "tmp" / "run");
}

}  // namespace

void remove_all(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(st)) {
    make_removable(path);
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
}

Result<RunDir> RunDir::create(const fs::path& path, const fs::path& store_root) {
  // Both tests must come before anything else, because the steps below delete whatever lies at
  // this path.
  if (!is_run_dir(path) || !in_store_run_folder(path, store_root)) return std::unexpected(not_a_run_dir(path));
  std::error_code ec;
  fs::path parent = fsx::lexical(fs::absolute(path, ec)).parent_path();
  if (ec) return std::unexpected(io_error(ec.value()));
  PL_TRY(store::create_private_dirs(parent));
  own_pins::remove_all(path);
  // Leftovers were removed just before, and plain mkdir fails if something has appeared there
  // again, so an existing folder is not taken over. Mode 0700 keeps other users out from the first
  // moment.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_os_error());
  return RunDir(path);
}

RunDir& RunDir::operator=(RunDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far is removed before the new one is taken over. Emptying other.path_
    // leaves one owner, so the destructor of the source removes nothing; without the self check,
    // an object assigned to itself would delete its own folder.
    if (!path_.empty() && is_run_dir(path_)) own_pins::remove_all(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

RunDir::~RunDir() {
  if (!path_.empty() && is_run_dir(path_)) own_pins::remove_all(path_);
}

// Leaves only owner rights: 0644 becomes 0400 and 0755 becomes 0500, so scripts stay runnable.
// Links are neither followed nor changed. Failures are not reported, so a caller cannot conclude
// from the return that the whole tree was changed.
void make_read_only(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return;
  using fs::perms;
  if (fs::is_regular_file(st)) {
    bool exec = (st.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
    set_mode(path, exec ? perms::owner_read | perms::owner_exec : perms::owner_read);
  } else if (fs::is_directory(st)) {
    fs::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) make_read_only(it->path());
    set_mode(path, perms::owner_read | perms::owner_exec);
  }
}

}  // namespace pl::own_pins
