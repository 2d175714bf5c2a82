#include "pl/build/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/model/host.hpp"
#include "pl/runner/run.hpp"
#include "pl/base/text.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::build {

namespace {

constexpr std::string_view kXcodeHint = "Install Xcode from the App Store, then run: sudo xcode-select -s /Applications/Xcode.app";
constexpr std::string_view kRustupTarget = "rustup-target:";
constexpr auto kXcodeLimit = std::chrono::seconds(5);

// The build's own hints for tools outside the runner's table of known tools.
// Hints as a Mac gets them; tools::hint_on gives another system's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMoreHints{{
    {"pnpm", "npm i -g pnpm"},
    {"yarn", "npm i -g yarn"},
    {"npx", "brew install node"},
    {"bun", "brew install oven-sh/bun/bun"},
    {"bunx", "brew install oven-sh/bun/bun"},
    {"uv", "brew install uv"},
    {"pod", "brew install cocoapods"},
    {"java", "brew install openjdk"},
    {"zip", "xcode-select --install"},
    {"sh", "xcode-select --install"},
    {"hugo", "brew install hugo"},
    {"bundle", "gem install bundler"},
    {"jekyll", "gem install bundler jekyll"},
    {"ng", "npm i -g @angular/cli"},
    {"gradle", "brew install gradle"},
    {"mvn", "brew install maven"},
    {"cmake", "brew install cmake"},
    {"dotnet", "brew install dotnet"},
    {"deno", "brew install deno"},
    {"gem", "brew install ruby"},
    {"pipx", "brew install pipx"},
    {"make", "xcode-select --install"},
}};

// How long the interpreter may take to say whether it has a module.
constexpr auto kModuleLimit = std::chrono::seconds(10);
// Exits 3 when the interpreter cannot find the top-level module named first.
constexpr std::string_view kFindModule =
    "import importlib.util, sys\n"
    "sys.exit(0 if importlib.util.find_spec(sys.argv[1]) else 3)";

// A Python interpreter named as it is found on the PATH: "python", "python3", "python3.12".
bool python_name(std::string_view program) {
  if (program == "python" || program == "python3") return true;
  if (!program.starts_with("python3.") || program.size() == 8) return false;
  return std::ranges::all_of(program.substr(8), [](char c) { return c >= '0' && c <= '9'; });
}

// The top-level module a command runs with "-m", when its program is a
// Python interpreter of the PATH; none otherwise. An interpreter inside the
// project (a virtual environment's) is the project's own program and is not
// run before the person has said yes to the build.
std::optional<std::string> module_run_by(const model::CommandSpec& c) {
  if (!python_name(c.program) || c.args.size() < 2 || c.args[0] != "-m" || c.args[1].empty()) return std::nullopt;
  const std::string& named = c.args[1];
  return named.substr(0, named.find('.'));
}

// Whether the module is missing for the interpreter: it answers in isolated
// mode (no project folder on its path, no PYTHON* variables), so a module of
// the project itself, which `-m` finds in the command's folder, is looked
// for there. An interpreter that cannot answer counts as having it: the build
// then says what is wrong.
bool module_missing(const std::string& interpreter, const std::string& module, const std::optional<fs::path>& folder) {
  if (folder) {
    std::error_code ec;
    if (fs::exists(*folder / (module + ".py"), ec) || fs::is_directory(*folder / module, ec)) return false;
  }
  auto asked = runner::capture(model::CommandSpec(interpreter, {"-I", "-c", std::string(kFindModule), module}), "/",
                               kModuleLimit);
  if (asked) return false;
  const auto* failed = asked.error().get_if<error::CommandFailed>();
  return failed != nullptr && failed->code == 3;
}

std::string module_hint(std::string_view interpreter, std::string_view module, model::Host host) {
  if (module == "build" && host == model::Host::linux && interpreter == "python3")
    return fmt::format("{}apt-get install python3-build, or install uv or pipx and add the product again",
                       model::running_as_root() ? "" : "sudo ");
  return fmt::format("{} -m pip install {} (in the environment the build uses)", interpreter, module);
}

// The rustup installer's address, as the runner's hint for cargo names it.
std::string rustup_address() {
  const tools::KnownTool* cargo = tools::known_tool("cargo");
  std::string_view hint = cargo ? cargo->install_hint : std::string_view();
  auto start = hint.find("https://");
  if (start == std::string_view::npos) return std::string(hint);
  std::string_view rest = hint.substr(start);
  return std::string(rest.substr(0, rest.find(' ')));
}

tools::ToolStatus entry(std::string name, std::string hint, std::string purpose) {
  tools::ToolStatus st;
  st.name = std::move(name);
  st.install_hint = std::move(hint);
  st.used_for = std::move(purpose);
  return st;
}

// The entry that names a machine ("A Mac", "A Windows machine") rather than a program.
bool names_a_machine(const tools::ToolStatus& e) { return e.name.starts_with("A "); }

// Why a program named by a path cannot start where a command of the target
// runs it, as the runner would look for it: none when it can. A relative path
// is judged only with the project folder known.
std::optional<std::string> path_program_problem(const model::Target& target, const std::string& program,
                                                const std::optional<fs::path>& project_dir) {
  for (const model::CommandSpec& c : target.build) {
    if (c.program != program) continue;
    if (!project_dir && !program.starts_with('/')) continue;
    const fs::path folder = project_dir ? c.workdir(*project_dir) : fs::path("/");
    const std::optional<fs::path> found = tools::find_in(program, folder);
    if (!found) {
      std::error_code ec;
      const fs::path where = program.starts_with('/') ? fs::path(program) : fs::absolute(folder / program, ec);
      return install_hint(program).value_or(fmt::format("no file at {}", where.lexically_normal().string()));
    }
    if (!tools::is_executable(*found))
      return fmt::format("not executable: chmod +x {}", found->lexically_normal().string());
  }
  return std::nullopt;
}

fs::path rustup_home(const std::optional<fs::path>& given) {
  if (given) return *given;
  // Read only; library code never changes the environment.
  if (const char* env = std::getenv("RUSTUP_HOME"); env && *env) return fs::path(env);
  return fs::path(tools::home_dir()) / ".rustup";
}

void check_rust_target(const model::Target& target, std::string_view triple, const std::optional<fs::path>& rustup,
                       const std::optional<fs::path>& project, std::vector<tools::ToolStatus>& out) {
  std::string name = fmt::format("Rust target {}", triple);
  std::optional<std::string> channel = project ? rust_channel(*project) : std::nullopt;
  fs::path toolchains = rustup_home(rustup) / "toolchains";
  std::error_code ec;
  fs::directory_iterator probe(toolchains, ec);
  if (ec) {
    out.push_back(entry(std::move(name),
                        fmt::format("This Rust has no rustup, so it cannot add {}. Install Rust with rustup ({}).",
                                    triple, rustup_address()),
                        target.name));
    return;
  }
  if (rustup_target_installed(toolchains, triple, channel)) return;
  out.push_back(entry(std::move(name), tools::install_hint(std::string(kRustupTarget) + std::string(triple)), target.name));
}

}  // namespace

std::optional<std::string> rust_channel(const fs::path& project_dir) {
  if (auto toml = detect::stacks::read(project_dir / "rust-toolchain.toml")) {
    auto doc = detect::stacks::parse_toml(*toml);
    if (!doc) return std::nullopt;
    const json::Value* ch = doc->at_path({"toolchain", "channel"});
    if (const std::string* s = ch ? ch->as_string() : nullptr) return *s;
    return std::nullopt;
  }
  auto plain = detect::stacks::read(project_dir / "rust-toolchain");
  if (!plain) return std::nullopt;
  std::string_view first(*plain);
  first = first.substr(0, first.find('\n'));
  first = text::trim_unicode(first);
  if (first.empty() || first.find('=') != std::string_view::npos) return std::nullopt;
  return std::string(first);
}

bool rustup_target_installed(const fs::path& toolchains_dir, std::string_view triple,
                             const std::optional<std::string>& channel) {
  std::error_code ec;
  for (fs::directory_iterator it(toolchains_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool qualifies = channel ? (name == *channel || name.starts_with(*channel + "-"))
                             : (name.size() > 6 && name.starts_with("stable-"));
    if (!qualifies) continue;
    std::error_code dir_ec;
    if (fs::is_directory(it->path() / "lib" / "rustlib" / triple / "lib", dir_ec)) return true;
  }
  return false;
}

std::vector<tools::ToolStatus> missing_tools(const model::Target& target, const std::optional<fs::path>& project_dir) {
  return missing_tools_in(target, [] { return xcode_ready(); }, std::nullopt, project_dir);
}

std::vector<tools::ToolStatus> missing_tools_in(const model::Target& target, const XcodeCheck& xcode,
                                                const std::optional<fs::path>& rustup_dir,
                                                const std::optional<fs::path>& project_dir, model::Host host) {
  std::vector<std::string> names;
  auto add_name = [&](const std::string& n) {
    if (std::ranges::find(names, n) == names.end()) names.push_back(n);
  };
  if (!target.build.empty()) add_name(target.build.front().program);
  for (const std::string& r : target.requires_) add_name(r);
  for (const model::CommandSpec& c : target.build) add_name(c.program);
  const auto runs = [&](const std::string& n) {
    return std::ranges::any_of(target.build, [&](const model::CommandSpec& c) { return c.program == n; });
  };

  std::vector<tools::ToolStatus> out;
  bool mac_named = false;
  const auto machine = [&](std::string_view word) {
    mac_named = mac_named || word == model::host_word(model::Host::mac);
    const std::string system = word == "macos"     ? std::string("macOS")
                               : word == "linux"   ? std::string("Linux")
                               : word == "windows" ? std::string("Windows")
                                                   : std::string(word);
    std::string who = model::machine_named(word);  // "a Mac", said at the start of a name
    who.front() = 'A';
    out.push_back(entry(who, fmt::format("Build this target on {}, for example in a GitHub Actions runner.", system),
                        target.name));
  };
  // A target only a Mac builds says so without a "host:" entry of its own;
  // one that needs a Mac only for the programs its commands run says it by
  // those programs ("sips comes only with macOS").
  const bool named =
      std::ranges::any_of(names, [](const std::string& n) { return n.size() > 5 && n.starts_with("host:"); });
  model::Target besides_commands = target;
  besides_commands.build.clear();
  if (!named && !model::builds_on(besides_commands, host)) machine(*model::needed_host(besides_commands));
  for (const std::string& name : names) {
    if (name == "xcodebuild" && host == model::Host::mac && xcode && xcode()) {
      out.push_back(entry("Xcode", std::string(kXcodeHint), target.name));
      continue;
    }
    if (name.starts_with("host:")) {
      std::string_view word = std::string_view(name).substr(5);
      if (!word.empty() && word != model::host_word(host)) machine(word);
      continue;
    }
    if (name.starts_with(kRustupTarget)) {
      check_rust_target(target, std::string_view(name).substr(kRustupTarget.size()), rustup_dir, project_dir, out);
      continue;
    }
    // A requirement Portlark meets itself here; a build command still needs the program.
    if (tools::stood_in(name) && !runs(name)) continue;
    // A program only macOS has is missing here whatever the PATH holds (the
    // build refuses such a target), by a path or not; said once already by
    // the line naming the Mac.
    if (model::only_on_macos(name, host)) {
      if (mac_named) continue;
      const tools::KnownTool* row = tools::known_tool(name);
      out.push_back(entry(name, model::needs_host_note(model::Host::mac),
                          row != nullptr && !row->used_for.empty() ? std::string(row->used_for) : target.name));
      continue;
    }
    // A program named by a path (a script of the project) is not looked up
    // on the PATH: its file must be there and executable.
    if (name.find('/') != std::string::npos) {
      if (auto problem = path_program_problem(target, name, project_dir))
        out.push_back(entry(name, std::move(*problem), target.name));
      continue;
    }
    if (tools::find(name)) continue;
    tools::ToolStatus st = tools::status(name);
    st.path.reset();
    st.version.reset();
    if (st.install_hint.empty()) st.install_hint = install_hint(name).value_or(std::string());
    if (st.used_for.empty()) st.used_for = target.name;
    out.push_back(std::move(st));
  }
  // A program that starts is not enough when it runs a module it lacks
  // (`python3 -m build` without the build module fails at once).
  for (const model::CommandSpec& c : target.build) {
    const std::optional<std::string> module = module_run_by(c);
    if (!module || !tools::find(c.program)) continue;
    const std::string name = fmt::format("Python module {}", *module);
    if (std::ranges::find(out, name, &tools::ToolStatus::name) != out.end()) continue;
    const std::optional<fs::path> folder = project_dir ? std::optional(c.workdir(*project_dir)) : std::nullopt;
    if (module_missing(c.program, *module, folder))
      out.push_back(entry(name, module_hint(c.program, *module, host), target.name));
  }
  return out;
}

std::optional<std::string> xcode_ready() { return xcode_ready(kXcodeLimit); }

std::optional<std::string> xcode_ready(std::chrono::milliseconds limit) {
  if (!tools::find("xcode-select")) return std::nullopt;
  auto out = runner::capture(model::CommandSpec("xcode-select", {"-p"}), "/", limit);
  if (!out) return "No developer tools are installed.";
  if (text::trim_unicode(*out).starts_with("/Library/Developer/CommandLineTools"))
    return "Only the Command Line Tools are installed, not Xcode.";
  return std::nullopt;
}

std::optional<std::string> install_hint(std::string_view name) {
  if (name.starts_with(kRustupTarget)) return tools::install_hint(name);
  // The runner's known tools come first, with their hints.
  if (const tools::KnownTool* row = tools::known_tool(name)) return tools::hint_on(name, row->install_hint);
  if (name == "./gradlew")
    return "Add the Gradle wrapper (gradlew) to the project, or install Gradle: " +
           tools::hint_on("gradle", "brew install gradle");
  for (const auto& [tool, hint] : kMoreHints)
    if (tool == name) return tools::hint_on(tool, hint);
  // Off a Mac a program with a Debian package gets that package's hint.
  if (model::this_host() == model::Host::linux && tools::debian_package(name)) return tools::hint_on(name, "");
  return std::nullopt;
}

bool installable(const tools::ToolStatus& e) { return !names_a_machine(e) && !model::only_on_macos(e.name); }

Diagnostic missing_diag(const tools::ToolStatus& e) {
  // A program named by a path is a file of the project, not an install.
  const bool file = e.name.find('/') != std::string::npos;
  std::string title = names_a_machine(e)             ? fmt::format("{} needs a {}", e.used_for, e.name.substr(2))
                      : model::only_on_macos(e.name) ? fmt::format("{} comes only with macOS", e.name)
                      : file                         ? fmt::format("{} cannot be started", e.name)
                                                     : fmt::format("{} is not installed", e.name);
  Diagnostic d = error("setup", title, fmt::format("Missing: {}", e.name));
  if (!e.install_hint.empty()) d.hint = e.install_hint;
  return d;
}

Diagnostic stopped_diag(bool silence, uint64_t idle_seconds, uint64_t max_seconds) {
  if (silence) {
    std::string title = idle_seconds ? fmt::format("Stopped: no output for {}", runner::describe_duration(idle_seconds))
                                     : std::string("Stopped: no output for too long");
    return hint(error("timeout", title, "The build printed nothing for too long."),
                "A build that prints nothing for this long is usually stuck. If this one is only quiet for a long "
                "time, raise the silence limit in Portlark's settings (build_idle_minutes, in minutes; 0 turns it "
                "off), then build again.");
  }
  std::string title = max_seconds
                          ? fmt::format("Stopped: the build took longer than {}", runner::describe_duration(max_seconds))
                          : std::string("Stopped: the build took too long");
  return hint(error("timeout", title, "The build ran past its time limit."),
              "If this build really needs longer, raise the time limit in Portlark's settings (build_max_minutes, in "
              "minutes; 0 turns it off), then build again.");
}

BuildOutcome failed(std::vector<Diagnostic> diagnostics, clock::SteadyTime start) {
  BuildOutcome o;
  o.diagnostics = std::move(diagnostics);
  auto elapsed = clock::steady_now() - start;
  o.millis = elapsed.count() <= 0
                 ? 0
                 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  o.ok = false;
  return o;
}

}  // namespace pl::build
