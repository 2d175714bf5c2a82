#include "pl/build/checks.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/tools/known.hpp"

namespace pl::build {

namespace {

using Lines = std::span<const std::string>;
using Out = std::optional<Diagnostic>;
using Check = bool (*)(const PatternTable& p, LineCtx& c, Out& out);

// Look-ahead windows, in lines after the current one.
constexpr size_t kRustTargetWindow = 8;
constexpr size_t kRustLocWindow = 6;
constexpr size_t kEsbuildLocWindow = 4;
constexpr size_t kViteWindow = 3;
constexpr size_t kWebpackWindow = 3;
constexpr size_t kNextWindow = 2;
constexpr size_t kGradleCollect = 8;
constexpr size_t kNpmMessages = 12;
// How many lines of the block after a Rust location go into the message.
constexpr size_t kRustContext = 6;

std::string python_setup_hint() {
  if (model::this_host() == model::Host::mac)
    return "Portlark builds Python packages with uv when it is installed (brew install uv); otherwise install pipx "
           "(brew install pipx) and it uses that. Homebrew's Python refuses packages, so never `pip install` into it.";
  return fmt::format(
      "Portlark builds Python packages with uv when it is installed; otherwise install pipx ({}) and it uses that. "
      "The system's Python refuses packages, so never `pip install` into it.",
      tools::hint_on("pipx", "brew install pipx"));
}
constexpr std::string_view kImportHint = "Install the missing package, or fix the import path.";

std::string env_hint(std::string_view name) {
  return fmt::format(
      "Add {} to this product's environment in Portlark (secret values are kept in the {}), then build again.", name,
      model::keychain());
}

std::string script_hint(std::string_view name) {
  return fmt::format("Add a \"{}\" script to package.json, or change this target's build command.", name);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string line_of(const LineCtx& c) { return std::string(c.line()); }

// Lines from..to (exclusive) joined with line feeds.
std::string join(Lines lines, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to; ++k) {
    if (k > from) s += '\n';
    s += lines[k];
  }
  return s;
}

// The end (exclusive) of a window of n lines after the current one.
size_t window_end(const LineCtx& c, size_t n) { return std::min(c.lines.size(), c.i + 1 + n); }

// The first line after the current one, within n lines, that the pattern
// matches: its index and groups.
std::optional<std::pair<size_t, Groups>> find_after(const LineCtx& c, const Pattern& p, size_t n) {
  for (size_t k = c.i + 1; k < window_end(c, n); ++k)
    if (auto m = cap(p, c.lines[k])) return std::pair{k, std::move(*m)};
  return std::nullopt;
}

// A check that reports `d` when the pattern matches `text`.
template <typename Make>
bool on_match(const Pattern& p, std::string_view text, Out& out, Make make) {
  auto m = cap(p, text);
  if (!m) return false;
  out = make(*m);
  return true;
}

bool xcode_select(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.XCODE_SELECT, c.line(), out, [&](const Groups& m) {
    if (model::this_host() != model::Host::mac)
      return hint(error("xcodebuild", "Full Xcode is needed for this build", line_of(c)),
                  fmt::format("{} needs Xcode, not only the Command Line Tools: build it on a Mac with Xcode, or in "
                              "a macOS CI runner.",
                              g(m, 1)));
    return hint(error("xcodebuild", "Full Xcode is needed for this build", line_of(c)),
                fmt::format("{} needs Xcode, not only the Command Line Tools. Install Xcode from the App Store, then "
                            "run: sudo xcode-select -s /Applications/Xcode.app",
                            g(m, 1)));
  });
}

bool signing(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.SIGNING, c.line(), out, [&](const Groups& m) {
    return hint(error("codesign", fmt::format("Signing problem: {}", g(m, 1)), line_of(c)),
                model::this_host() == model::Host::mac
                    ? "Open the project in Xcode, pick a team under Signing & Capabilities, and check the certificate "
                      "in Keychain Access (or set DEVELOPMENT_TEAM)."
                    : "Open the project in Xcode on the Mac that builds it, pick a team under Signing & "
                      "Capabilities, and check that its certificate is there (or set DEVELOPMENT_TEAM).");
  });
}

bool android_signing(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.ANDROID_SIGNING, c.line(), out, [&](const Groups& m) {
    return hint(error("gradle", fmt::format("Android signing problem: {}", g(m, 1)), line_of(c)),
                "Check the release keystore path and passwords in the app's signing config.");
  });
}

bool env_missing(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.ENV_MISSING_A, c.line());
  if (!m) m = cap(*p.ENV_MISSING_B, c.line());
  if (!m) return false;
  std::string name = g(*m, 1);
  out = hint(error("env", fmt::format("Missing environment variable {}", name), line_of(c)), env_hint(name));
  return true;
}

bool command_not_found(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.CMD_NOT_FOUND_ZSH, c.line());
  if (!m) m = cap(*p.CMD_NOT_FOUND, c.line());
  if (!m) m = cap(*p.ENV_NO_SUCH, c.line());
  if (!m) return false;
  std::string program = g(*m, 1);
  // A program only macOS has is not missing an install here.
  if (auto elsewhere = model::only_on_macos(program)) {
    out = hint(error("shell", fmt::format("{} comes only with macOS", program), line_of(c)),
               model::needs_host_note(model::Host::mac));
    return true;
  }
  out = hint(error("shell", fmt::format("{} is not installed or not on PATH", program), line_of(c)),
             not_found_hint(program));
  return true;
}

bool docker_down(const PatternTable&, LineCtx& c, Out& out) {
  if (!contains(c.line(), "Cannot connect to the Docker daemon") &&
      !contains(c.line(), "failed to connect to the docker API"))
    return false;
  out = hint(error("docker", "Docker is not running", line_of(c)), model::start_docker() + ", then build again.");
  return true;
}

bool docker_solve(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.DOCKER_SOLVE, c.line(), out, [&](const Groups& m) { return error("docker", g(m, 1), line_of(c)); });
}

bool swift_manifest(const PatternTable&, LineCtx& c, Out& out) {
  if (!contains(c.line(), "Invalid manifest")) return false;
  out = hint(error("swift", "Package.swift could not be compiled", line_of(c)),
             "If the log mentions CommandLineTools, its Swift is broken or out of date: install full Xcode, or update "
             "the tools with `softwareupdate --install -a`.");
  return true;
}

bool python_managed(const PatternTable& p, LineCtx& c, Out& out) {
  if (!is_match(*p.PY_EXTERNALLY_MANAGED, c.line())) return false;
  out = hint(error("setup", "Python will not install packages into this Python", line_of(c)),
             python_setup_hint());
  return true;
}

bool no_serde_json(const PatternTable& p, LineCtx& c, Out& out) {
  if (!is_match(*p.NO_SERDE_JSON, c.line())) return false;
  out = hint(error("tauri", "The app needs the serde_json crate", line_of(c)),
             "Tauri compiles the plugins section of tauri.conf.json into the app, which then needs serde_json: run "
             "`cargo add serde_json` in src-tauri.");
  return true;
}

bool tauri_no_assets(const PatternTable& p, LineCtx& c, Out& out) {
  if (!is_match(*p.TAURI_NO_ASSETS, c.line())) return false;
  out = hint(error("tauri", "The Tauri app has no built web files", line_of(c)),
             "Add a beforeBuildCommand to tauri.conf.json that builds the web part, or build the web part first.");
  return true;
}

bool python_no_module(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.PY_NO_MODULE, c.line(), out, [&](const Groups& m) {
    std::string module = g(m, 1);
    if (module == "build")
      return hint(error("setup", "Python's build tool is not installed", line_of(c)), python_setup_hint());
    return hint(error("python", fmt::format("Python module {} is missing", module), line_of(c)),
                fmt::format("Install it in the project's own environment: python3 -m venv .venv && .venv/bin/pip "
                            "install {}",
                            module));
  });
}

bool rust_target(const PatternTable& p, LineCtx& c, Out& out) {
  if (!contains(c.line(), "can't find crate for") || !is_match(*p.RUST_HEAD, c.line())) return false;
  auto found = find_after(c, *p.RUST_NO_TARGET, kRustTargetWindow);
  if (!found) return false;
  auto& [j, m] = *found;
  std::string triple = g(m, 1);
  out = hint(error("rustc", fmt::format("The Rust target {} is not installed", triple), join(c.lines, c.i, j + 1)),
             fmt::format("Run: rustup target add {}", triple));
  c.skip = j - c.i;
  return true;
}

bool rust_message(const PatternTable& p, LineCtx& c, Out& out) {
  auto head = cap(*p.RUST_HEAD, c.line());
  if (!head) return false;
  std::string text = g(*head, 3);
  std::string lower = text::to_ascii_lower(text);
  // Cargo's closing lines repeat what the messages before them said.
  if (lower.starts_with("could not compile") || lower.starts_with("aborting due to") ||
      (contains(lower, "generated") && contains(lower, "warning")) || lower.starts_with("build failed"))
    return true;
  if (auto found = find_after(c, *p.RUST_LOC, kRustLocWindow)) {
    auto& [v, loc] = *found;
    std::string title = text;
    if (auto code = opt(*head, 2)) title += " " + code->substr(1, code->size() - 2);
    Diagnostic d = error("rustc", title, join(c.lines, c.i, std::min(v + kRustContext, c.lines.size())));
    out = sev(at(std::move(d), g(loc, 1), opt(loc, 2)), g(*head, 1));
    c.skip = v - c.i;
    return true;
  }
  if (g(*head, 1) == "error") out = error("build", text, line_of(c));
  return true;
}

bool tsc(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.TSC, c.line());
  if (!m) m = cap(*p.TSC_PRETTY, c.line());
  if (!m) return false;
  Diagnostic d = error("tsc", g(*m, 6) + " " + g(*m, 5), line_of(c));
  out = sev(at(std::move(d), g(*m, 1), opt(*m, 2)), g(*m, 4));
  return true;
}

bool eslint_file(const PatternTable& p, LineCtx& c, Out&) {
  std::string_view trimmed = text::trim_unicode(c.line());
  if (c.line().starts_with(' ') || !is_match(*p.ESLINT_FILE, trimmed)) return false;
  c.eslint_file = std::string(trimmed);
  return true;
}

bool eslint_row(const PatternTable& p, LineCtx& c, Out& out) {
  if (!c.eslint_file) return false;
  return on_match(*p.ESLINT_ROW, c.line(), out, [&](const Groups& m) {
    Diagnostic d = error("eslint", fmt::format("{} ({})", g(m, 4), g(m, 5)), line_of(c));
    return sev(at(std::move(d), *c.eslint_file, opt(m, 1)), g(m, 3));
  });
}

bool esbuild(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.ESBUILD, c.line());
  if (!m) return false;
  Diagnostic d = error("esbuild", g(*m, 1), line_of(c));
  if (auto found = find_after(c, *p.ESBUILD_LOC, kEsbuildLocWindow)) {
    auto& [v, loc] = *found;
    d = at(std::move(d), g(loc, 1), opt(loc, 2));
    c.skip = v - c.i;
  }
  out = std::move(d);
  return true;
}

bool vite_resolve(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.VITE_RESOLVE, c.line(), out, [&](const Groups& m) {
    Diagnostic d = error("vite", fmt::format("Cannot resolve import \"{}\"", g(m, 1)), line_of(c));
    return hint(at(std::move(d), g(m, 2), std::nullopt), std::string(kImportHint));
  });
}

// A location anywhere in a text, when it names one.
Diagnostic with_any_loc(const PatternTable& p, Diagnostic d, std::string_view text) {
  if (auto loc = cap(*p.ANY_LOC, text)) return at(std::move(d), g(*loc, 1), opt(*loc, 2));
  return d;
}

bool vite_error(const PatternTable& p, LineCtx& c, Out& out) {
  if (text::trim_unicode(c.line()) != "error during build:") return false;
  auto next = next_nonempty(c.lines, c.i + 1, kViteWindow);
  if (!next) return true;
  auto [j, detail] = *next;
  out = with_any_loc(p, error("vite", detail, fmt::format("{}\n{}", c.line(), detail)), detail);
  c.skip = j - c.i;
  return true;
}

bool vite_plugin(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.VITE_PLUGIN, text::trim_unicode(c.line()), out, [&](const Groups& m) {
    std::string message = g(m, 2);
    return with_any_loc(p, error("vite", message, line_of(c)), message);
  });
}

bool webpack(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.WEBPACK, c.line());
  if (!m) return false;
  std::string_view detail = c.line();
  if (auto next = next_nonempty(c.lines, c.i + 1, kWebpackWindow)) {
    detail = next->second;
    c.skip = next->first - c.i;
  }
  std::string title(detail);
  if (auto missing = cap(*p.MODULE_NOT_FOUND, detail)) title = fmt::format("Cannot resolve '{}'", g(*missing, 1));
  Diagnostic d = error("webpack", title, fmt::format("{}\n{}", c.line(), detail));
  out = at(std::move(d), g(*m, 1), opt(*m, 2));
  return true;
}

bool module_not_found(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.MODULE_NOT_FOUND, c.line(), out, [&](const Groups& m) {
    return hint(error("webpack", fmt::format("Cannot resolve '{}'", g(m, 1)), line_of(c)), std::string(kImportHint));
  });
}

bool next_loc(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.NEXT_LOC, c.line());
  if (!m) return false;
  auto next = next_nonempty(c.lines, c.i + 1, kNextWindow);
  if (!next) return true;
  auto [j, detail] = *next;
  std::string title(detail);
  if (auto type = cap(*p.NEXT_TYPE, detail)) title = g(*type, 1);
  Diagnostic d = error("next", title, fmt::format("{}\n{}", c.line(), detail));
  out = at(std::move(d), g(*m, 1), opt(*m, 2));
  c.skip = j - c.i;
  return true;
}

bool next_type(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.NEXT_TYPE, c.line(), out, [&](const Groups& m) { return error("next", g(m, 1), line_of(c)); });
}

bool next_prerender(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.NEXT_PRERENDER, c.line(), out, [&](const Groups& m) {
    return error("next", fmt::format("Prerendering {} failed", g(m, 1)), line_of(c));
  });
}

bool xcodebuild(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.XCODEBUILD, c.line(), out, [&](const Groups& m) {
    std::string message = g(m, 1);
    Diagnostic d = error("xcodebuild", message, line_of(c));
    if (contains(message, "scheme"))
      d = hint(std::move(d), "Check the scheme name: `xcodebuild -list` shows the schemes this project has.");
    return d;
  });
}

bool xcode_container(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.XCODE_CONTAINER, c.line(), out, [&](const Groups& m) {
    return sev(at(error("xcodebuild", g(m, 3), line_of(c)), g(m, 1), std::nullopt), g(m, 2));
  });
}

bool dart(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.DART, c.line(), out, [&](const Groups& m) {
    return sev(at(error("dart", g(m, 5), line_of(c)), g(m, 1), opt(m, 2)), g(m, 4));
  });
}

// Which compiler speaks of a source file with this extension.
std::string compiler_for(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kClang = {"c", "h", "m", "mm", "cc", "cpp", "hpp"};
  if (std::ranges::find(kClang, ext) != kClang.end()) return "clang";
  if (ext == "go") return "go";
  if (ext == "java") return "javac";
  if (ext == "swift") return "swiftc";
  return "compiler";
}

bool compiler(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.COMPILER, c.line(), out, [&](const Groups& m) {
    return sev(at(error(compiler_for(g(m, 2)), g(m, 5), line_of(c)), g(m, 1), opt(m, 3)), g(m, 4));
  });
}

bool kotlin(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.KOTLIN, c.line());
  if (!m) m = cap(*p.KOTLIN_OLD, c.line());
  if (!m) return false;
  Diagnostic d = at(error("kotlin", g(*m, 5), line_of(c)), g(*m, 2), opt(*m, 3));
  if (g(*m, 1) == "w") d.severity = Severity::warning;
  out = std::move(d);
  return true;
}

bool gradle_wrong(const PatternTable& p, LineCtx& c, Out& out) {
  if (!is_match(*p.GRADLE_WRONG, c.line())) return false;
  std::vector<std::string_view> collected;
  size_t k = c.i + 1;
  // The block ends at Gradle's next "* " heading ("* Try:").
  for (; k < c.lines.size() && collected.size() < kGradleCollect; ++k) {
    std::string_view t = text::trim_unicode(c.lines[k]);
    if (t.size() >= 2 && t.starts_with("* ")) break;
    if (!t.empty()) collected.push_back(t);
  }
  std::string body;
  for (size_t n = 0; n < collected.size(); ++n) {
    if (n > 0) body += '\n';
    body += collected[n];
  }
  Diagnostic d = error("gradle", collected.empty() ? std::string_view("Gradle build failed") : collected.front(),
                       fmt::format("{}\n{}", c.line(), body));
  if (contains(body, "SDK location not found"))
    d = hint(std::move(d), "Set ANDROID_HOME, or add sdk.dir to local.properties.");
  else if (contains(body, "Unsupported class file major version") || contains(body, "requires Java"))
    d = hint(std::move(d), "Install the JDK version this project needs and point JAVA_HOME at it.");
  out = std::move(d);
  c.skip = k - (c.i + 1);
  return true;
}

bool go_loc(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.GO_LOC, c.line(), out,
                  [&](const Groups& m) { return at(error("go", g(m, 4), line_of(c)), g(m, 1), opt(m, 2)); });
}

bool go_tool(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.GO_TOOL, c.line());
  if (!m) return false;
  std::string message = g(*m, 1);
  // Module fetching is progress, not a problem.
  for (std::string_view progress : {"downloading", "finding", "extracting"})
    if (message.starts_with(progress)) return true;
  out = error("go", message, line_of(c));
  return true;
}

bool python_traceback(const PatternTable& p, LineCtx& c, Out& out) {
  if (!is_match(*p.PY_TRACE, c.line())) return false;
  const size_t n = c.lines.size();
  std::optional<Groups> frame;
  size_t k = c.i + 1;
  for (; k < n; ++k) {
    std::string_view l = c.lines[k];
    bool indented_or_blank = l.empty() || l.front() == '\t' || l.front() == ' ' || text::trim_unicode(l).empty();
    if (!indented_or_blank) break;  // the exception line
    if (auto f = cap(*p.PY_FILE, l)) frame = std::move(f);
  }
  size_t last = std::min(k, n - 1);
  // The exception line as written; a variable's or module's name in it is kept whole.
  std::string_view exception = k < n ? std::string_view(c.lines[k]) : "Python error";
  Diagnostic d = error("python", exception, join(c.lines, c.i, last + 1));
  if (frame) d = at(std::move(d), g(*frame, 1), opt(*frame, 2));
  c.skip = last - c.i;

  constexpr std::string_view key_error = "KeyError: '";
  bool from_environ = false;
  for (size_t j = c.i; j < std::min(k, n); ++j) from_environ = from_environ || contains(c.lines[j], "environ");
  if (exception.starts_with(key_error) && from_environ) {
    std::string_view name = exception.substr(key_error.size());
    while (name.ends_with('\'')) name.remove_suffix(1);
    std::string var(name);
    d.tool = "env";
    d.title = fmt::format("Missing environment variable {}", var);
    d.hint = env_hint(var);
  } else if (auto module = cap(*p.PY_MODULE_ERR, exception)) {
    d.hint = fmt::format(
        "Install it in the project's own environment: python3 -m venv .venv && .venv/bin/pip install {} (or add it "
        "to the project's dependencies).",
        g(*module, 1));
  }
  out = std::move(d);
  return true;
}

bool npm(const PatternTable& p, LineCtx& c, Out& out) {
  auto first = cap(*p.NPM, c.line());
  if (!first) return false;
  std::vector<std::string> messages{g(*first, 1)};
  for (size_t k = c.i + 1; k < c.lines.size() && messages.size() < kNpmMessages; ++k) {
    auto m = cap(*p.NPM, c.lines[k]);
    if (!m) break;
    messages.push_back(g(*m, 1));
  }
  c.skip = messages.size() - 1;
  auto said = std::ranges::find_if(messages, [](const std::string& m) { return npm_message_counts(m); });
  if (said == messages.end()) return true;
  std::string_view reported = text::trim_unicode(*said);
  std::string all;
  for (size_t n = 0; n < messages.size(); ++n) {
    if (n > 0) all += '\n';
    all += messages[n];
  }
  Diagnostic d = error("npm", reported, std::move(all));
  if (auto script = cap(*p.NPM_SCRIPT, *said)) {
    std::string name = g(*script, 1);
    d.title = fmt::format("Missing script: {}", name);
    d.hint = script_hint(name);
  } else if (std::ranges::any_of(messages, [](const std::string& m) { return contains(m, "ERESOLVE"); })) {
    d.hint = "Two packages want different versions of a dependency. Align the versions, or install with "
             "--legacy-peer-deps.";
  }
  out = std::move(d);
  return true;
}

bool pnpm(const PatternTable& p, LineCtx& c, Out& out) {
  return on_match(*p.PNPM, c.line(), out, [&](const Groups& m) {
    return error("pnpm", text::trim_unicode(g(m, 1) + " " + g(m, 2)), line_of(c));
  });
}

bool yarn(const PatternTable& p, LineCtx& c, Out& out) {
  auto m = cap(*p.YARN, c.line());
  if (!m) return false;
  std::string message = g(*m, 1);
  Diagnostic d = error("yarn", message, line_of(c));
  constexpr std::string_view command = "Command \"";
  if (message.starts_with(command) && contains(message, "not found")) {
    std::string_view rest = std::string_view(message).substr(command.size());
    std::string name(rest.substr(0, rest.find('"')));
    d.title = fmt::format("Missing script: {}", name);
    d.hint = script_hint(name);
  }
  out = std::move(d);
  return true;
}

constexpr std::array<Check, 38> kChecks = {
    xcode_select,     signing,     android_signing, env_missing,    command_not_found, docker_down,
    docker_solve,     swift_manifest, python_managed, no_serde_json, tauri_no_assets,   python_no_module,
    rust_target,      rust_message, tsc,            eslint_file,    eslint_row,        esbuild,
    vite_resolve,     vite_error,  vite_plugin,     webpack,        module_not_found,  next_loc,
    next_type,        next_prerender, xcodebuild,   xcode_container, dart,             compiler,
    kotlin,           gradle_wrong, go_loc,         go_tool,        python_traceback,  npm,
    pnpm,             yarn,
};

}  // namespace

bool npm_message_counts(std::string_view message) {
  std::string_view t = text::trim_unicode(message);
  if (t.empty()) return false;
  size_t chars = 0;
  for (size_t i = 0; i < t.size() && chars <= 4; ++chars) text::decode_at(t, i);
  if (chars <= 4) return true;
  for (std::string_view noise : {"code ", "errno", "syscall", "path ", "command ", "signal ", "A complete log",
                                 "Log files were not written"})
    if (t.starts_with(noise)) return false;
  return !contains(t, "This is probably not a problem with npm");
}

std::vector<LineCheck> make_line_checks(const PatternTable& table) {
  auto shared = std::make_shared<const PatternTable>(table);
  std::vector<LineCheck> checks;
  checks.reserve(kChecks.size());
  for (Check check : kChecks)
    checks.emplace_back([shared, check](LineCtx& c, Out& out) { return check(*shared, c, out); });
  return checks;
}

std::span<const LineCheck> line_checks() {
  static const std::vector<LineCheck> checks = make_line_checks();
  return checks;
}

}  // namespace pl::build
