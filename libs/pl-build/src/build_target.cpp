/*
 * Runs one target's build commands in order and turns the result into a BuildOutcome.
 * build_target_with first checks the folder, the tools and the environment, then adjusts a copy of
 * each command and runs it, feeding its output both to the job's log and to a recent-output buffer
 * that diagnose reads afterwards. Artifacts are collected only once every command has exited with
 * 0. Problems with the build itself come back as an outcome with ok false and diagnostics, while
 * an unknown target, a lost folder, a cancelled job or a runner that could not work comes back as
 * an error. BuildSeams supplies the checks that depend on the machine, so a caller can replace
 * them.
 */
#include "pl/build/build_target.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "pl/build/artifacts.hpp"
#include "pl/build/diagnose.hpp"
#include "pl/build/env.hpp"
#include "pl/build/recent.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/go_version.hpp"
#include "pl/detect/stacks/npm_pack.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/redact.hpp"

namespace pl::build {

namespace {

namespace tauri = release::tauri;
using runner::LogLine;

// The limit in whole seconds as the diagnostics word it; part of a second
// counts as a second, 0 when there is none.
uint64_t limit_seconds(std::optional<Millis> limit) {
  // No limit, zero and a negative limit all give 0, which makes stopped_diag fall back to "for too
  // long" wording without a number.
  if (!limit || limit->count() <= 0) return 0;
  // Rounds up: 1500 ms gives (1500 + 999) / 1000 = 2, and exactly 1000 ms stays 1.
  return static_cast<uint64_t>((limit->count() + 999) / 1000);
}

std::vector<Diagnostic> only(std::vector<Diagnostic> list, Severity severity) {
  std::erase_if(list, [&](const Diagnostic& d) { return d.severity != severity; });
  return list;
}

// The outcome of a command that ended badly by itself (not stopped by a limit).
std::vector<Diagnostic> failure_diagnostics(const model::CommandSpec& cmd, const runner::RunOutcome& run,
                                            const RecentOutput& recent) {
  // The buffer is not cleared between commands, so findings may stem from output of an earlier
  // command of the same build.
  std::vector<Diagnostic> list = diagnose(recent.lines());
  // "build" is a generic tool name; the program that failed tells the reader more.
  for (auto& d : list)
    if (d.tool == "build") d.tool = cmd.program;
  bool any_error = std::ranges::any_of(list, [](const Diagnostic& d) { return d.severity == Severity::error; });
  if (!any_error) {
    // Added only when diagnose found no error, so that a failed build has at least one. It goes in
    // front, ahead of the warnings that were recognised.
    list.insert(list.begin(), error(cmd.program,
                                    fmt::format("`{}` failed ({})", cmd.display(), exit_text(run.code, run.signal)),
                                    "Portlark did not recognise the error. The log has the details."));
  }
  return list;
}

// Puts the stop itself first, then the errors recognised in the output, since one of them may
// explain the hang. Warnings are dropped, and so are errors marked "timeout", which would say the
// same thing twice.
std::vector<Diagnostic> timeout_diagnostics(const runner::RunOutcome& run, BuildLimits limits,
                                            const RecentOutput& recent) {
  std::vector<Diagnostic> list{stopped_diag(run.went_idle, limit_seconds(limits.idle), limit_seconds(limits.total))};
  for (auto& d : diagnose(recent.lines()))
    if (d.severity == Severity::error && d.tool != "timeout") list.push_back(std::move(d));
  return list;
}

// The folder Portlark's Go build writes into ("go build -o build/..."), made
// with a .gitignore of "*" when it is not there yet, so the program built
// never shows as a change in git. A folder the project has already is its own.
Status ignore_go_output(const model::CommandSpec& cmd, const fs::path& workdir) {
  if (cmd.program != "go" || cmd.args.empty() || cmd.args[0] != "build") return ok();
  // Only a separate "-o" argument followed by a path that begins with "build/" counts: {"build",
  // "-o", "build/app"} goes on, {"build", "-o", "out/app"} leaves the disk untouched.
  const auto o = std::ranges::find(cmd.args, "-o");
  if (o == cmd.args.end() || o + 1 == cmd.args.end() || !(o + 1)->starts_with("build/")) return ok();
  const fs::path folder = workdir / "build";
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link named build counts as being
  // there and is left alone.
  if (fs::exists(fs::symlink_status(folder, ec))) return ok();
  if (!fs::create_directory(folder, ec) && ec) return std::unexpected(io_error(ec.value()));
  return fsx::ignore_all_in(folder);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

BuildSeams real_seams() {
  BuildSeams seams;
  // The key status is read with the context's secrets; a failure to read it is passed on, and
  // leave_out_updater_files takes that as a no.
  seams.key_state = [](Context& ctx, const model::Product& product) -> Result<tauri::TauriKeyState> {
    auto status = PL_TRY(tauri::tauri_key_status(ctx.secrets, product, {}));
    return status.state;
  };
  seams.xcode = [] { return xcode_ready(); };
  return seams;
}

// True only for a Tauri target with no signing key in either Portlark's own environment or the
// build's variables, and whose key state is `matches`. The state callback comes last, so the key
// is not looked up when a cheaper test has already decided. An error from it gives false, and the
// build keeps its updater files.
bool leave_out_updater_files(const model::Target& target, const std::map<std::string, std::string>& env_vars,
                             const std::function<Result<tauri::TauriKeyState>()>& state) {
  if (target.stack != model::Stack::tauri) return false;
  // Read, never set: a key the person exports makes the updater files as usual.
  if (std::getenv(std::string(kTauriKeyVariable).c_str()) != nullptr) return false;
  if (env_vars.contains(std::string(kTauriKeyVariable))) return false;
  auto s = state();
  return s && *s == tauri::TauriKeyState::matches;
}

// The total limit covers the whole build, so each command gets only what the earlier ones left:
// with a limit of 10 minutes and 4 spent, the next may run for 6. Once the limit is used up the
// result is 1 ms, never zero or negative. No limit stays no limit.
std::optional<Millis> remaining_total(std::optional<Millis> total, clock::SteadyTime start) {
  if (!total) return std::nullopt;
  auto spent = std::chrono::duration_cast<Millis>(clock::steady_now() - start);
  if (spent.count() < 0) spent = Millis{0};
  return spent >= *total ? Millis{1} : std::max(Millis{1}, *total - spent);
}

// Builds the query for the same project the command builds: {"-workspace", "App.xcworkspace",
// "-scheme", "App"} becomes `xcodebuild -workspace App.xcworkspace -list -json` in the same
// working folder. None is returned when "-scheme" is absent or has no value after it, and
// resolve_scheme relies on that before it reads the value.
std::optional<model::CommandSpec> scheme_listing(const model::CommandSpec& cmd) {
  auto scheme = std::ranges::find(cmd.args, "-scheme");
  if (scheme == cmd.args.end() || scheme + 1 == cmd.args.end()) return std::nullopt;
  model::CommandSpec listing("xcodebuild", {});
  for (size_t i = 0; i + 1 < cmd.args.size(); ++i) {
    if (cmd.args[i] == "-workspace" || cmd.args[i] == "-project") {
      listing.args = {cmd.args[i], cmd.args[i + 1]};
      break;
    }
  }
  listing.args.push_back("-list");
  listing.args.push_back("-json");
  listing.cwd = cmd.cwd;
  return listing;
}

std::optional<std::vector<std::string>> listed_schemes(std::string_view output) {
  // Text printed ahead of the JSON is skipped by starting at the first brace.
  auto brace = output.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  auto doc = json::from_text<json::Value>(output.substr(brace));
  if (!doc) return std::nullopt;
  std::vector<std::string> schemes;
  // The schemes sit under "project" or "workspace", depending on what was listed. JSON with
  // neither gives an empty list, not none.
  for (std::string_view where : {"project", "workspace"}) {
    const json::Value* list = doc->at_path({where, "schemes"});
    const json::Array* items = list ? list->as_array() : nullptr;
    if (!items) continue;
    for (const auto& item : *items)
      if (const std::string* s = item.as_string()) schemes.push_back(*s);
  }
  return schemes;
}

// Replaces a scheme the project does not have with the first one listed, changing cmd in place.
// This is best effort: if the listing fails, cannot be parsed, is empty or contains the scheme,
// the command stays as it was and the build itself reports what is wrong.
void resolve_scheme(model::CommandSpec& cmd, const fs::path& folder, Millis limit,
                    const std::function<void(std::string)>& say) {
  auto listing = scheme_listing(cmd);
  if (!listing) return;
  auto scheme = std::ranges::find(cmd.args, "-scheme") + 1;
  auto output = runner::capture(*listing, folder, limit);
  if (!output) return;
  auto schemes = listed_schemes(*output);
  if (!schemes || schemes->empty() || std::ranges::find(*schemes, *scheme) != schemes->end()) return;
  // Must come before the assignment below, which overwrites the old name this message quotes.
  say(fmt::format("This project has no scheme named {}; using {}.", *scheme, schemes->front()));
  *scheme = schemes->front();
}

Result<BuildOutcome> build_target_with(Context& ctx, const model::Product& product, std::string_view target_id,
                                       const std::optional<std::string>& env_name, const jobs::JobCtx& job,
                                       BuildLimits limits) {
  return build_target_with(ctx, product, target_id, env_name, job, limits, real_seams());
}

Result<BuildOutcome> build_target_with(Context& ctx, const model::Product& product, std::string_view target_id,
                                       const std::optional<std::string>& env_name, const jobs::JobCtx& job,
                                       BuildLimits limits, const BuildSeams& seams) {
  auto found = std::ranges::find(product.targets, target_id, &model::Target::id);
  if (found == product.targets.end())
    return std::unexpected(not_found(fmt::format("target {} of {}", target_id, product.name)));
  const model::Target& target = *found;
  // Two clocks on purpose: the steady one measures the time limit and the duration, unaffected by
  // changes to the system time, while the wall clock time is handed to the search for output
  // files.
  const clock::SteadyTime start = clock::steady_now();
  const clock::SystemTime started_at = clock::now();
  const fs::path& folder = product.root;
  auto say = [&](std::string text) { job.info(text); };

  if (auto gone = product.folder_not_found(model::folder_hint(product, front_end()))) return std::unexpected(msg(*gone));

  // With no rustup folder given, the check falls back to RUSTUP_HOME and then to .rustup in the
  // home folder. All missing tools are reported together, before any command runs.
  auto missing = missing_tools_in(target, seams.xcode, std::nullopt, folder, seams.host);
  if (!missing.empty()) {
    std::vector<Diagnostic> diags;
    for (const auto& entry : missing) {
      say(fmt::format("Missing: {}. {}", entry.name, entry.install_hint));
      diags.push_back(missing_diag(entry));
    }
    return failed(std::move(diags), start);
  }

  BuildEnv env = PL_TRY(environment(ctx, product, env_name));
  if (!env.missing.empty()) {
    auto report = report_missing(env_name.value_or(""), env.missing);
    for (auto& line : report.lines) say(std::move(line));
    return failed(std::move(report.diagnostics), start);
  }

  // Decided once, before the loop; the lambda delays the key lookup until leave_out_updater_files
  // needs it.
  const bool no_updater = leave_out_updater_files(target, env.vars, [&] { return seams.key_state(ctx, product); });

  // Secret values go to the child as variables and are masked in everything
  // it prints, multi-line values line by line.
  runner::Redactor masker;
  // Has to be complete before the first command starts, because each run gets its own copy of the
  // masker.
  for (const auto& [name, value] : env.secrets)
    for (auto& part : runner::secret_parts(value)) masker.add(std::move(part));

  RecentOutput recent;
  const runner::LineSink to_log = job.sink();
  const runner::LineSink sink = [&](const LogLine& line) {
    to_log(line);
    recent.push(line);
  };

  for (size_t i = 0; i < target.build.size(); ++i) {
    // A copy, so the changes below never reach the product's stored target.
    model::CommandSpec cmd = target.build[i];
    // A variable of the chosen environment replaces one of the same name set on the command.
    for (const auto& [name, value] : env.vars) cmd.env[name] = value;
    // Only the last command gets the extra config; earlier steps run as written.
    if (no_updater && i + 1 == target.build.size()) {
      cmd.args.emplace_back("--config");
      cmd.args.emplace_back(kNoUpdaterConfig);
    }
    if (cmd.program == "xcodebuild") {
      // A workspace an earlier command made (Expo's prebuild) is found now.
      if (auto made = detect::stacks::find_workspace(cmd, cmd.workdir(folder)))
        say(fmt::format("Xcode: building {}, the workspace the earlier steps made.", *made));
      // Comes after the workspace search, because the scheme is looked up in the workspace or
      // project named in cmd.
      resolve_scheme(cmd, folder, seams.scheme_limit, say);
    }
    // A Go program that declares a version variable prints the release's
    // version, not its placeholder ("dev").
    if (product.version && detect::stacks::go::stamp_version(cmd, cmd.workdir(folder), *product.version))
      say(fmt::format("Go: the program gets version {} through -ldflags -X.", *product.version));
    // A convenience: go build makes the folder itself when this cannot.
    (void)ignore_go_output(cmd, cmd.workdir(folder));
    // npm does not make the folder it packs into, and it must stay out of the package.
    if (auto made = detect::stacks::npm::make_pack_folder(cmd, cmd.workdir(folder)); !made)
      return failed({error("build", made.error().display(), made.error().display())}, start);

    runner::RunOptions opts;
    opts.redactor = masker;
    opts.env = env.secrets;
    // The silence limit applies in full to each command, unlike the total limit, which shrinks
    // from one to the next.
    opts.idle = limits.idle;
    opts.timeout = remaining_total(limits.total, start);
    opts.cancel = job.token();
    auto run = runner::run(cmd, folder, std::move(opts), sink);

    if (!run) {
      // A program that cannot be found at this point is reported like one missing from the start;
      // other runner errors are passed on as they are.
      if (run.error().is<error::NotInstalled>()) {
        tools::ToolStatus missing;
        missing.name = cmd.program;
        missing.install_hint = model::only_on_macos(cmd.program) ? model::needs_host_note(model::Host::mac)
                                                                 : install_hint(cmd.program).value_or(std::string());
        return failed({missing_diag(missing)}, start);
      }
      return std::unexpected(run.error());
    }
    // A stop that came while the command ran wins even when it then exited 0.
    if (run->cancelled || job.token().is_cancelled()) return std::unexpected(msg("Stopped."));
    // Checked before the exit code, so a command stopped by a limit is reported as a timeout and
    // not as an ordinary failure.
    if (run->timed_out || run->went_idle) return failed(timeout_diagnostics(*run, limits, recent), start);
    if (run->code != 0) return failed(failure_diagnostics(cmd, *run, recent), start);
  }

  // Every command exited with 0 here, so lines that merely look like errors are dropped.
  std::vector<Diagnostic> warnings = only(diagnose(recent.lines()), Severity::warning);

  Collected collected = collect_artifacts(folder, target, started_at);
  for (const auto& note : collected.notes) say(note);
  if (!target.outputs.empty() && collected.files.empty()) {
    // Nothing matched the target's outputs, so look for a folder this build wrote to and collect
    // again from there. The new folder is adopted only if that second search finds files.
    if (auto written = written_output_folder(folder, started_at)) {
      model::Target moved = target;
      moved.outputs = {*written};
      Collected again = collect_artifacts(folder, moved, started_at);
      if (!again.files.empty()) {
        say(fmt::format("The build wrote {}/, not {}. Portlark uses {}/ for this target from now on.", *written,
                        join(target.outputs, ", "), *written));
        // Remembering the folder is a convenience: the build stands without it.
        (void)ctx.store.update_product(product.id, [&](model::Product& p) -> Status {
          // Looked up again by id, since this works on the store's product and not on the one
          // passed in.
          auto t = std::ranges::find(p.targets, target.id, &model::Target::id);
          if (t == p.targets.end()) return std::unexpected(not_found(fmt::format("target {}", target.id)));
          t->outputs = {*written};
          return ok();
        });
        collected = std::move(again);
      }
    }
  }
  // A target that declares no outputs may finish without files; one that does fails here, with the
  // error placed ahead of the warnings.
  if (!target.outputs.empty() && collected.files.empty()) {
    Diagnostic none = hint(error("build", "The build finished, but no output was found",
                                 fmt::format("Looked for: {}", join(collected.unmatched, ", "))),
                           fmt::format("Check where the build writes its files, then point Portlark there: portlark "
                                       "target edit {} {} --output <path> (or Edit on the Build tab).",
                                       product.id, target.id));
    warnings.insert(warnings.begin(), std::move(none));
    return failed(std::move(warnings), start);
  }
  if (auto bad = not_programs(folder, target, collected.files); !bad.empty()) {
    // A library where a program was meant: collected, it would be shipped.
    std::vector<Diagnostic> diags;
    for (auto& sentence : bad) {
      say(sentence);
      diags.push_back(hint(error("build", sentence, sentence),
                           fmt::format("Make the build write the program itself, then build again: portlark target "
                                       "edit {} {} --run \"<command>\" (or Edit on the Build tab). For Go that is "
                                       "the folder of `package main`, such as ./cmd/<name>.",
                                       product.id, target.id)));
    }
    return failed(std::move(diags), start);
  }
  // Some files were found or none were declared, so a pattern without a match is only logged.
  for (const auto& pattern : collected.unmatched) say(fmt::format("No file matched {}.", pattern));
  for (const auto& file : collected.files) say(fmt::format("Made {}", file.path.string()));

  // failed() measures the time; this one succeeded.
  BuildOutcome outcome = failed(std::move(warnings), start);
  outcome.artifacts = std::move(collected.files);
  outcome.ok = true;
  return outcome;
}

}  // namespace pl::build
