#include "pl/build/task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "pl/model/platform.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"

namespace pl::build {

namespace {

constexpr std::string_view kMissingVariable = "Missing environment variable ";
constexpr std::string_view kFullXcode = "Full Xcode";
constexpr std::string_view kNotInstalled = " is not installed";
constexpr std::string_view kOnlyMacOS = " comes only with macOS";

// The person's machine as the task names it: their Mac, or their computer.
std::string_view machine() { return model::this_host() == model::Host::mac ? "Mac" : "computer"; }

bool is_setup_error(const Diagnostic& d) {
  return d.tool == "env" || d.tool == "network" || d.tool == "setup" || d.title.starts_with(kFullXcode);
}

// What the machine lacks, in words that fit "the person's Mac needs {}".
std::string need_of(const Diagnostic& d) {
  if (d.tool == "network") return "a working internet connection (or proxy)";
  std::string_view title = d.title;
  if (title.starts_with(kMissingVariable))
    return fmt::format("a value for the environment variable {}", title.substr(kMissingVariable.size()));
  if (title.starts_with(kFullXcode)) return "Xcode";
  if (title.ends_with(kNotInstalled))
    return fmt::format("{} installed", title.substr(0, title.size() - kNotInstalled.size()));
  if (title.ends_with(kOnlyMacOS))
    return fmt::format("macOS, the one system that has {}", title.substr(0, title.size() - kOnlyMacOS.size()));
  while (title.ends_with('.')) title.remove_suffix(1);
  return std::string(title);
}

// A fenced block whose fence outlasts every run of backticks in the body.
std::string fenced(std::string_view info, std::string_view body) {
  size_t longest = 0, run = 0;
  for (char c : body) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(std::max<size_t>(3, longest + 1), '`');
  return fmt::format("{}{}\n{}\n{}\n\n", fence, info, body, fence);
}

// The last command the log echoes, without its "$ " marks.
std::optional<std::string> logged_command(std::span<const runner::LogLine> log) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->stream != runner::Stream::info || it->text.size() < 2 || !it->text.starts_with("$ ")) continue;
    std::string_view cmd = it->text;
    while (cmd.starts_with("$ ")) cmd.remove_prefix(2);
    return std::string(cmd);
  }
  return std::nullopt;
}

std::string location(const Diagnostic& d) {
  if (!d.file) return {};
  if (d.line) return fmt::format(" at `{}:{}`", *d.file, *d.line);
  return fmt::format(" in `{}`", *d.file);
}

}  // namespace

std::string command_line(const model::CommandSpec& command) {
  if (command.cwd.empty()) return command.display();
  return fmt::format("(cd {} && {})", model::quote(command.cwd), command.display());
}

std::string build_command_line(const model::Target& target) {
  std::string out;
  for (const auto& cmd : target.build) {
    if (!out.empty()) out += " && ";
    out += command_line(cmd);
  }
  return out;
}

std::string agent_task(const model::Product& product, const model::Target& target,
                       std::span<const Diagnostic> diagnostics, std::span<const runner::LogLine> log) {
  std::vector<const Diagnostic*> errors;
  size_t warnings = 0;
  for (const auto& d : diagnostics) {
    if (d.severity == Severity::error)
      errors.push_back(&d);
    else
      ++warnings;
  }
  const bool mac_setup = !errors.empty() && std::ranges::all_of(errors, [](const Diagnostic* d) {
    return is_setup_error(*d);
  });
  const std::string_view platform = model::label(target.platform);

  std::string out;
  if (mac_setup) {
    out += fmt::format("# The {} build of {} needs something on {}\n\n## Goal\n\n", target.name, product.name,
                       model::this_computer());
    for (const Diagnostic* d : errors) {
      out += fmt::format("Do not change the project: the person's {} needs {}.\n\n", machine(), need_of(*d));
      if (d->hint) out += fmt::format("Tell the person: {}\n\n", *d->hint);
    }
    out += fmt::format(
        "The `{}` target ({}) of {} cannot build until then. Do not edit its code, build files or dependencies to "
        "work around this.\n\n",
        target.name, platform, product.name);
  } else {
    out += fmt::format("# Fix the {} build of {}\n\n## Goal\n\n", target.name, product.name);
    out += fmt::format(
        "The `{}` target ({}) of {} fails to build. Find the cause, fix it in the project, and keep the change as "
        "small as possible.\n\n",
        target.name, platform, product.name);
  }
  out += fmt::format("Project folder: `{}`\n\n", text::from_utf8_lossy(product.root.native()));

  out += "## Failing command\n\n";
  out += fenced("sh", logged_command(log).value_or(build_command_line(target)));
  if (target.build.size() > 1) {
    out += "All build commands, in order (paths are relative to the project folder):\n\n";
    for (const auto& cmd : target.build) out += fmt::format("- `{}`\n", command_line(cmd));
    out += '\n';
  }

  out += "## Errors\n\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    const Diagnostic& d = *errors[i];
    out += fmt::format("{}. **{}** ({}){}\n", i + 1, d.title, d.tool, location(d));
    if (d.hint) out += fmt::format("   Hint: {}\n", *d.hint);
  }
  if (errors.empty()) out += "Portlark did not recognise a specific error. Read the log below.\n\n";
  if (warnings == 1) out += "\nThere is also 1 warning; fix it only if it causes the failure.\n";
  if (warnings > 1)
    out += fmt::format("\nThere are also {}; fix them only if they cause the failure.\n",
                       text::count(warnings, "warning"));

  out += "\n## Last log lines\n\n";
  std::string tail;
  const size_t from = log.size() > kTaskLogLines ? log.size() - kTaskLogLines : 0;
  for (size_t i = from; i < log.size(); ++i) {
    if (i > from) tail += '\n';
    tail += log[i].text;
  }
  out += fenced("text", tail);

  out += "## Done when\n\n";
  if (mac_setup)
    out += fmt::format("You have told the person what their {} needs. Change no files.\n", machine());
  else
    out += fmt::format("`{}` exits 0 in the project folder.\n", build_command_line(target));
  return out;
}

}  // namespace pl::build
