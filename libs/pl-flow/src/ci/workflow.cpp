// The workflow text. Built in one growing buffer from fixed lines, the legs of
// the plan and each leg's steps; every value goes through one of three quoting
// rules (and a shell's double quotes around a packed file's name), so no
// product value can change the file's structure or add to a script.
#include "pl/flow/ci/workflow.hpp"
#include "pl/model/host.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/replace.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/go_version.hpp"

namespace pl::flow::ci_workflow {

namespace fs = std::filesystem;
using ci_plan::Arch;
using ci_plan::Os;
using model::CommandSpec;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of_set(std::string_view text, std::string_view extra) {
  return std::ranges::all_of(text, [&](char c) { return ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// A control character or a line break YAML knows besides the line feed (CR,
// NEL, LS, PS): in plain, single-quoted or block text it would start a line
// of its own or make the file unreadable.
bool needs_escape(char32_t c, bool lf_allowed) {
  if (c == '\n') return !lf_allowed;
  if (c == '\t') return false;
  return c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whether the text can stand in a literal block: line feeds (with a carriage
// return before one) and tabs only.
bool block_safe(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(text, i);
    if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    if (needs_escape(c, true)) return false;
  }
  return true;
}

bool escapes_needed(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (needs_escape(text::decode_at(text, i), false)) return true;
  return false;
}

// YAML's double-quoted form with its own escapes, on one line.
std::string yq(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(value, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else if (c == 0x85) {
      out += "\\N";
    } else if (c == 0x2028) {
      out += "\\L";
    } else if (c == 0x2029) {
      out += "\\P";
    } else {
      out.append(value.substr(at, i - at));
    }
  }
  return out + "\"";
}

// Lines cut at line feeds, a carriage return ending a line dropped, no empty
// last line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A regular file (its own entry, not a link's target) in the product folder.
bool regular_in(const fs::path& folder, std::string_view rel) {
  std::error_code ec;
  return fs::symlink_status(folder / fs::path(rel), ec).type() == fs::file_type::regular;
}

bool is_js_program(std::string_view program) {
  static constexpr std::array<std::string_view, 7> js = {"npm", "npx", "bun", "pnpm", "yarn", "bunx", "node"};
  return std::ranges::find(js, program) != js.end();
}

// The last command adapted to the leg, by kind.
void adapt_last(CommandSpec& last, CiKind kind, const CiLeg& leg, Updater updater) {
  auto& args = last.args;
  switch (kind) {
    case CiKind::tauri:
      if (updater == Updater::signed_here) {
        args.emplace_back("--config");
        args.emplace_back(R"({"bundle":{"createUpdaterArtifacts":false}})");
      }
      break;
    case CiKind::electron_builder: {
      auto it = std::ranges::find_if(args, [](const std::string& a) { return a == "--linux" || a == "--win" || a == "--mac"; });
      if (it != args.end()) args.insert(it + 1, leg.arch == Arch::arm64 ? "--arm64" : "--x64");
      break;
    }
    case CiKind::electron_forge:
      if (last.program == "npm" && !args.empty() && args.front() == "run" && std::ranges::find(args, "--") == args.end())
        args.emplace_back("--");
      args.emplace_back("--arch");
      args.emplace_back("x64");
      break;
    case CiKind::rust_cli:
      if (leg.cross_target) {
        args.emplace_back("--target");
        args.push_back(*leg.cross_target);
      }
      break;
    case CiKind::go_cli:
    case CiKind::goreleaser: break;
  }
}

// The JavaScript set-up: the package manager's action, then Node with the
// version file and the lock-file cache.
void javascript_steps(const model::Product& product, const std::vector<CommandSpec>& cmds, std::vector<Step>& steps) {
  std::string_view pm = "npm";
  for (const auto& c : cmds) {
    if (c.program == "bun" || c.program == "bunx") pm = "bun";
    else if (c.program == "pnpm") pm = "pnpm";
    else if (c.program == "yarn") pm = "yarn";
    else continue;
    break;
  }
  if (pm == "pnpm") steps.push_back(Step::uses_action("Set up pnpm", "pnpm/action-setup@v6"));
  if (pm == "bun") steps.push_back(Step::uses_action("Set up Bun", "oven-sh/setup-bun@v2"));
  Pairs with;
  if (regular_in(product.root, ".nvmrc")) with.emplace_back("node-version-file", ".nvmrc");
  else if (regular_in(product.root, ".node-version")) with.emplace_back("node-version-file", ".node-version");
  else with.emplace_back("node-version", "lts/*");
  std::string_view lock = pm == "npm" ? "package-lock.json" : pm == "pnpm" ? "pnpm-lock.yaml" : pm == "yarn" ? "yarn.lock" : "";
  if (!lock.empty()) {
    std::vector<std::string_view> folders;
    for (const auto& c : cmds) folders.emplace_back(c.cwd);
    folders.emplace_back("");
    for (auto folder : folders) {
      const std::string rel = folder.empty() ? std::string(lock) : fmt::format("{}/{}", folder, lock);
      if (!regular_in(product.root, rel)) continue;
      with.emplace_back("cache", std::string(pm));
      with.emplace_back("cache-dependency-path", rel);
      break;
    }
  }
  steps.push_back(Step::uses_action("Set up Node", "actions/setup-node@v7", std::move(with)));
}

void rust_steps(const model::Target& target, const CiLeg& leg, std::vector<Step>& steps) {
  Pairs toolchain;
  if (leg.cross_target) toolchain.emplace_back("targets", *leg.cross_target);
  steps.push_back(Step::uses_action("Set up Rust", "dtolnay/rust-toolchain@stable", std::move(toolchain)));
  Pairs cache;
  if (auto dir = cargo_target_dir(target.outputs)) {
    const size_t slash = dir->rfind('/');
    cache.emplace_back("workspaces",
                       fmt::format("{} -> target", slash == std::string::npos ? "." : std::string_view(*dir).substr(0, slash)));
  }
  steps.push_back(Step::uses_action("Cache Rust builds", "Swatinem/rust-cache@v2", std::move(cache)));
}

Step upload_step(const CiLeg& leg, std::span<const std::string> paths) {
  return Step::uses_owned("Upload files", "actions/upload-artifact@v7", upload_with(leg.upload, paths));
}

// Text inside a shell's double quotes, taken as it is: "$", "`", "\\" and
// the quote itself escaped (a plain name is unchanged).
std::string in_dq(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The part of an output after its last "/": the program a Rust package packs.
std::string last_part(std::string_view out) {
  const size_t slash = out.rfind('/');
  return std::string(slash == std::string_view::npos ? out : out.substr(slash + 1));
}

// A name the shell and every system take as one plain file name.
bool plain_file_name(std::string_view name) {
  return !name.empty() && (ascii_alnum(name.front()) || name.front() == '_') && all_of_set(name, "._+-");
}

// Rust command-line packages: one archive per output, from the leg's release
// folder; every value quoted, so an output cannot add to the script.
Step rust_package(const model::Target& target, const CiLeg& leg) {
  const std::string triple = leg.cross_target.value_or("");
  const std::string release =
      fmt::format("{}/{}/release", cargo_target_dir(target.outputs).value_or("target"), triple);
  std::vector<std::string> lines = {"mkdir -p portlark-out"};
  for (const auto& out : target.outputs) {
    const std::string name = last_part(out);
    if (leg.os == Os::windows)
      lines.push_back(fmt::format(R"((cd {} && 7z a -tzip "$GITHUB_WORKSPACE/portlark-out/{}-{}.zip" {}))", sh(release),
                                  in_dq(name), in_dq(triple), sh(name + ".exe")));
    else
      lines.push_back(fmt::format(R"(tar -czf "portlark-out/{}-{}.tar.gz" -C {} {})", in_dq(name), in_dq(triple),
                                  sh(release), sh(name)));
  }
  return Step::run_in("Package", fmt::format("{}", fmt::join(lines, "\n")));
}

// The Go command-line steps after the shared ones. A target without a command,
// or whose first command has no argument, has nothing to build: the job then
// makes the output folder and uploads, so the run fails visibly on "no files".
// Stands for the version in the build command until the line is written;
// GitHub puts the value in its place before the shell runs.
constexpr std::string_view kVersionMark = "PORTLARKVERSIONMARK";
constexpr std::string_view kVersionValue = "${{ env.PORTLARK_VERSION }}";

// The build command as the local build stamps it: -X main.version=... for
// the version variables the built main packages declare, when they do.
std::optional<CommandSpec> stamped_build(const model::Product& product, const std::vector<CommandSpec>& cmds,
                                         const std::string& folder) {
  if (cmds.empty() || cmds.front().args.empty()) return std::nullopt;
  CommandSpec build = cmds.front();
  if (!detect::stacks::go::stamp_version(build, product.root / folder, kVersionMark)) return std::nullopt;
  return build;
}

// The version the run builds, found as the local release finds it: the tag
// the run is for (with the product's prefix), else the VERSION file the
// project keeps, else its newest tag; a value the linker could misread is
// not used.
Step version_step(const model::Product& product) {
  const std::string prefix = product.effective_tag_prefix();
  return Step::run_in(
      "Version",
      fmt::format("p={}\n"
                  "v=\n"
                  "if [ \"$GITHUB_REF_TYPE\" = tag ]; then v=\"${{GITHUB_REF_NAME#\"$p\"}}\"; fi\n"
                  "if [ -z \"$v\" ] && [ -f VERSION ]; then v=\"$(tr -d '[:space:]' < VERSION)\"; fi\n"
                  "if [ -z \"$v\" ]; then\n"
                  "  v=\"$(git describe --tags --abbrev=0 --match \"$p[0-9]*\" 2>/dev/null || true)\"\n"
                  "  v=\"${{v#\"$p\"}}\"\n"
                  "fi\n"
                  "case \"$v\" in '' | *[!A-Za-z0-9.+_-]*) v=0.0.0-dev ;; esac\n"
                  "echo \"PORTLARK_VERSION=$v\" >> \"$GITHUB_ENV\"",
                  sh(prefix)));
}

void go_cli_steps(const model::Product& product, const std::vector<CommandSpec>& cmds, const std::string& folder,
                  const CiLeg& leg, std::vector<Step>& steps) {
  const std::optional<CommandSpec> stamped = stamped_build(product, cmds, folder);
  if (stamped) steps.push_back(version_step(product));
  // The output folder as seen from the working folder: "../" per folder part.
  std::string out_dir;
  for (size_t i = 0; i < folder.size(); ++i)
    if (folder[i] != '/' && (i == 0 || folder[i - 1] == '/')) out_dir += "../";
  out_dir += "portlark-bin/";
  steps.push_back(Step::run_in("Make the output folder", fmt::format("mkdir -p {}", sh(out_dir)), folder));
  if (!cmds.empty() && !cmds.front().args.empty()) {
    CommandSpec build = stamped.value_or(cmds.front());
    auto& args = build.args;
    auto o = std::ranges::find(args, "-o");
    if (o == args.end()) {
      args.insert(args.begin() + 1, {"-o", out_dir});
    } else if (o + 1 != args.end()) {
      *(o + 1) = out_dir;
    }
    const std::string cross = leg.cross_target.value_or("");
    const size_t slash = cross.find('/');
    const std::string goos = slash == std::string::npos ? "linux" : cross.substr(0, slash);
    const std::string goarch = slash == std::string::npos ? "amd64" : cross.substr(slash + 1);
    steps.push_back(Step::run_in("Build", pl::text::replace_all(command_line(build), kVersionMark, kVersionValue), folder)
                        .env_var("GOOS", goos)
                        .env_var("GOARCH", goarch)
                        .env_var("CGO_ENABLED", "0"));
    std::string suffix = cross;
    std::ranges::replace(suffix, '/', '_');
    const std::string pack =
        leg.os == Os::windows
            ? fmt::format(R"(  (cd portlark-bin && zip -q "../portlark-out/${{b}}-{}.zip" "$n"))", suffix)
            : fmt::format(R"(  tar -czf "portlark-out/${{b}}-{}.tar.gz" -C portlark-bin "$n")", suffix);
    steps.push_back(Step::run_in("Package", fmt::format("mkdir -p portlark-out\nfor f in portlark-bin/*; do\n"
                                                        "  n=$(basename \"$f\"); b=\"${{n%.exe}}\"\n{}\ndone",
                                                        pack)));
  }
  const std::array<std::string, 1> paths = {"portlark-out/*"};
  steps.push_back(upload_step(leg, paths));
}

void goreleaser_steps(const std::string& folder, const CiLeg& leg, std::vector<Step>& steps) {
  Pairs with = {{"distribution", "goreleaser"}, {"version", "~> v2"}, {"args", "release --snapshot --clean"}};
  if (!folder.empty()) with.emplace_back("workdir", folder);
  steps.push_back(Step::uses_action("Build with GoReleaser", "goreleaser/goreleaser-action@v7", std::move(with)));
  const std::string dist = folder.empty() ? "dist" : fmt::format("{}/dist", folder);
  const std::array<std::string, 2> paths = {dist + "/*.tar.gz", dist + "/*.zip"};
  steps.push_back(upload_step(leg, paths));
}

void line(std::string& out, size_t indent, std::string_view text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}

void write_step(std::string& out, const Step& step) {
  line(out, 6, fmt::format("- name: {}", yname(step.name)));
  if (step.uses) line(out, 8, fmt::format("uses: {}", *step.uses));
  if (step.working_directory) line(out, 8, fmt::format("working-directory: {}", yv(*step.working_directory)));
  if (!step.env.empty()) {
    line(out, 8, "env:");
    for (const auto& [name, value] : step.env) line(out, 10, fmt::format("{}: {}", name, yv(value)));
  }
  if (!step.with.empty()) {
    line(out, 8, "with:");
    for (const auto& [key, value] : step.with) {
      if (value.find('\n') == std::string::npos || !block_safe(value)) {
        line(out, 10, fmt::format("{}: {}", key, yv(value)));
        continue;
      }
      line(out, 10, fmt::format("{}: |", key));
      for (auto l : split_lines(value)) line(out, 12, l);
    }
  }
  if (step.run && !block_safe(*step.run)) {
    line(out, 8, fmt::format("run: {}", yq(*step.run)));
  } else if (step.run) {
    line(out, 8, "run: |");
    for (auto l : split_lines(*step.run)) line(out, 10, l);
  }
}

}  // namespace

Step Step::run_in(std::string name, std::string script, std::string_view folder) {
  Step s;
  s.name = std::move(name);
  s.run = std::move(script);
  if (!folder.empty()) s.working_directory = std::string(folder);
  return s;
}

Step Step::uses_action(std::string name, std::string action, Pairs with) {
  Step s;
  s.name = std::move(name);
  s.uses = std::move(action);
  s.with = std::move(with);
  return s;
}

Step Step::uses_owned(std::string name, std::string action, Pairs with) {
  return uses_action(std::move(name), std::move(action), std::move(with));
}

Step Step::env_var(std::string name, std::string value) && {
  env.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::string sh(std::string_view word) { return model::quote(word); }

std::string yv(std::string_view value) {
  if (escapes_needed(value)) return yq(value);
  if (!value.empty() && (ascii_alnum(value.front()) || value.front() == '_' || value.front() == '.') &&
      all_of_set(value, "._/@~+*-"))
    return std::string(value);
  if (value.size() >= 3 && value.starts_with("${{") && value.find('\'') == std::string_view::npos &&
      value.find('\n') == std::string_view::npos)
    return std::string(value);
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string yname(std::string_view name) {
  if (!name.empty() && ascii_alnum(name.front()) && all_of_set(name, " ()._/-")) return std::string(name);
  return yv(name);
}

std::string command_line(const CommandSpec& command) {
  std::string out = sh(command.program);
  for (const auto& a : command.args) {
    out += ' ';
    out += sh(a);
  }
  return out;
}

std::optional<std::string> cargo_target_dir(std::span<const std::string> outputs) {
  for (const auto& o : outputs) {
    const size_t at = o.find("/release/");
    if (at != std::string::npos && at > 0) return o.substr(0, at);
  }
  return std::nullopt;
}

Pairs upload_with(std::string_view upload, std::span<const std::string> paths) {
  return {{"name", std::string(upload)},
          {"path", fmt::format("{}", fmt::join(paths, "\n"))},
          {"if-no-files-found", "error"},
          {"retention-days", "14"}};
}

void upload_paths::add(std::vector<std::string>& paths, std::string path) {
  if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
}

std::vector<Step> job_steps(const model::Product& product, CiKind kind, const CiLeg& leg, Updater updater) {
  const model::Target* target = ci_plan::first_target(product, leg.target);
  if (!target) return {};
  std::vector<CommandSpec> cmds = target->build;
  if (!cmds.empty()) adapt_last(cmds.back(), kind, leg, updater);
  const std::string folder = cmds.empty() ? std::string() : cmds.back().cwd;
  const bool go = kind == CiKind::go_cli || kind == CiKind::goreleaser;

  std::vector<Step> steps;
  Pairs checkout;
  // GoReleaser, and a Go program whose version comes from the tags, see them all.
  if (kind == CiKind::goreleaser || (kind == CiKind::go_cli && stamped_build(product, cmds, folder)))
    checkout.emplace_back("fetch-depth", "0");
  steps.push_back(Step::uses_action("Check out", "actions/checkout@v7", std::move(checkout)));
  if (go) {
    steps.push_back(Step::uses_action("Set up Go", "actions/setup-go@v7",
                                      {{"go-version-file", folder.empty() ? "go.mod" : folder + "/go.mod"}}));
  } else {
    if (std::ranges::any_of(cmds, [](const CommandSpec& c) { return is_js_program(c.program); }))
      javascript_steps(product, cmds, steps);
    if (kind == CiKind::tauri || kind == CiKind::rust_cli) rust_steps(*target, leg, steps);
    if (kind == CiKind::tauri && leg.os == Os::linux)
      steps.push_back(Step::run_in("Install Linux libraries",
                                   "sudo apt-get update\nsudo apt-get install -y libwebkit2gtk-4.1-dev build-essential "
                                   "curl wget file libxdo-dev libssl-dev libayatana-appindicator3-dev librsvg2-dev"));
  }
  if (std::ranges::any_of(cmds, [](const CommandSpec& c) {
        return c.program == "cargo" && !c.args.empty() && c.args.front() == "tauri";
      }))
    steps.push_back(Step::run_in("Install the Tauri command line", "cargo install tauri-cli --version '^2' --locked"));

  if (kind == CiKind::go_cli) {
    go_cli_steps(product, cmds, folder, leg, steps);
    return steps;
  }
  if (kind == CiKind::goreleaser) {
    goreleaser_steps(folder, leg, steps);
    return steps;
  }

  for (size_t i = 0; i < cmds.size(); ++i) {
    const bool last = i + 1 == cmds.size();
    Step s = Step::run_in(last ? "Build" : "Prepare", command_line(cmds[i]), cmds[i].cwd);
    if (last && kind == CiKind::tauri && updater == Updater::signed_in_ci)
      s = std::move(s)
              .env_var("TAURI_SIGNING_PRIVATE_KEY", "${{ secrets.TAURI_SIGNING_PRIVATE_KEY }}")
              .env_var("TAURI_SIGNING_PRIVATE_KEY_PASSWORD", "${{ secrets.TAURI_SIGNING_PRIVATE_KEY_PASSWORD }}");
    steps.push_back(std::move(s));
  }

  std::vector<std::string> paths;
  switch (kind) {
    case CiKind::rust_cli:
      steps.push_back(rust_package(*target, leg));
      paths.emplace_back("portlark-out/*");
      break;
    case CiKind::electron_forge: {
      std::string base = "out/make";
      if (!target->outputs.empty()) {
        const auto& first = target->outputs.front();
        if (size_t at = first.find("/**"); at != std::string::npos) base = first.substr(0, at);
      }
      const std::vector<std::string_view> exts = leg.os == Os::windows
                                                     ? std::vector<std::string_view>{"exe", "msi", "zip"}
                                                     : std::vector<std::string_view>{"deb", "rpm", "AppImage", "zip"};
      for (auto ext : exts) paths.push_back(fmt::format("{}/**/*.{}", base, ext));
      break;
    }
    default:
      for (const auto& out : target->outputs) {
        if (out.ends_with(".app")) continue;
        upload_paths::add(paths, out);
        if (kind == CiKind::tauri) upload_paths::add(paths, out + ".sig");
      }
      break;
  }
  steps.push_back(upload_step(leg, paths));
  return steps;
}

Status check_file_names(const model::Product& product, const CiPlan& plan) {
  if (plan.kind != CiKind::rust_cli) return ok();
  for (const auto& leg : plan.legs) {
    const model::Target* target = ci_plan::first_target(product, leg.target);
    if (!target) continue;
    for (const auto& out : target->outputs)
      if (const std::string name = last_part(out); !plain_file_name(name))
        return std::unexpected(msg(fmt::format(
            "The output {} of {} ends in \"{}\", which the workflow packs as a file of that name: name the program "
            "with letters, digits, dots, dashes and underscores, starting with a letter or digit. Nothing was written.",
            out, target->name.empty() ? target->id : target->name, name)));
  }
  return ok();
}

std::string workflow_text(const model::Product& product, const CiPlan& plan, Updater updater, std::string_view branch) {
  std::string out;
  out.reserve(4096);
  line(out, 0, fmt::format("# Made by Portlark (portlark ci init {}). Builds the files {} does not make.", product.id,
                           model::this_computer()));
  line(out, 0, "# Portlark reads the artifacts named portlark-*. portlark-ci: 1");
  line(out, 0, "name: Portlark other systems");
  line(out, 0, "");
  line(out, 0, "on:");
  line(out, 2, "push:");
  line(out, 4, fmt::format("branches: [{}]", yv(branch)));
  line(out, 4, "tags: ['v*']");
  line(out, 2, "workflow_dispatch:");
  line(out, 0, "");
  line(out, 0, "permissions:");
  line(out, 2, "contents: read");
  line(out, 0, "");
  line(out, 0, "concurrency:");
  line(out, 2, "group: portlark-${{ github.ref }}");
  line(out, 2, "cancel-in-progress: true");
  line(out, 0, "");
  line(out, 0, "jobs:");
  bool first = true;
  for (const auto& leg : plan.legs) {
    if (!first) line(out, 0, "");
    first = false;
    line(out, 2, fmt::format("{}:", leg.key));
    line(out, 4, fmt::format("name: {}", yname(leg.label())));
    line(out, 4, fmt::format("runs-on: {}", leg.runner));
    line(out, 4, "defaults:");
    line(out, 6, "run:");
    line(out, 8, "shell: bash");
    line(out, 4, "steps:");
    for (const auto& step : job_steps(product, plan.kind, leg, updater)) write_step(out, step);
  }
  return out;
}

bool is_ours(std::string_view text) {
  // Only the head is split: a file's first three lines never need more.
  size_t cut = std::string_view::npos;
  for (size_t i = 0, from = 0; i < 3; ++i, from = cut + 1)
    if ((cut = text.find('\n', from)) == std::string_view::npos) break;
  const auto lines = split_lines(text.substr(0, cut));
  return std::ranges::any_of(std::span(lines).first(std::min<size_t>(lines.size(), 3)),
                             [](std::string_view l) { return l.find(marker) != std::string_view::npos; });
}

}  // namespace pl::flow::ci_workflow
