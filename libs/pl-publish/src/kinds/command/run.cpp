// The own-command destination's run: pins checked again, secrets read, the
// private run folder with {files} and {notes}, the commands one after another,
// and the address check afterwards.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/stage.hpp"
#include "pl/release/health.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::command {

namespace {

Error changed_after_approval(const fs::path& path) {
  return msg(fmt::format("{} changed after approval; nothing ran. Prepare the publish again.", common::p(path)));
}

// The copy's SHA-256 must be the approved one.
Status check_copy(const model::Artifact& artifact, const Result<std::string>& copied) {
  if (!copied) return std::unexpected(copied.error());
  if (!artifact.sha256 || *copied != *artifact.sha256) return std::unexpected(changed_after_approval(artifact.path));
  return ok();
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  Status written = fsx::write_all(fd, bytes);
  if (::close(fd) != 0 && written) return std::unexpected(last_os_error());
  return written;
}

std::string earlier(size_t i) {
  if (i == 1) return "no earlier command had run";
  if (i == 2) return "command 1 already ran";
  return fmt::format("commands 1 to {} already ran", i - 1);
}

// The failure of command i of n, worded by whether the program ran and failed.
Error failed_at(size_t i, size_t n, const Error& e) {
  if (e.is<error::CommandFailed>())
    return msg(fmt::format("Command {} of {} failed{}. {}", i, n,
                           i == n ? std::string() : fmt::format(", so the other {} did not run", n - i), e.display()));
  const std::string text = e.display();
  const std::string tail = text::trim_unicode(text) == "stopped" ? std::string() : " " + text;
  return msg(fmt::format("Stopped at command {} of {}; {}.{}", i, n, earlier(i), tail));
}

}  // namespace

Result<PublishResult> OwnCommand::execute(const PublishInput& input, secrets::Secrets& secrets,
                                          jobs::JobCtx& job) const {
  return execute_with(input, secrets, job, kCheckWaits);
}

Result<PublishResult> execute_with(const PublishInput& input, secrets::Secrets& secrets, const jobs::JobCtx& job,
                                   const Waits& waits) {
  const auto& config = input.config;
  const auto commands = PL_TRY(filled(input));
  const auto names = PL_TRY(env_names_of(config));
  PL_TRY(verify_pins(input, commands, 0));
  const auto env = PL_TRY(env_values(secrets, config, names));

  const bool with_files = uses_in(config, "files");
  const bool with_notes = uses_in(config, "notes");
  std::optional<own_pins::RunDir> run_dir;  // removed on every way out
  if (with_files || with_notes) {
    const fs::path dir = PL_TRY(work_dir(input));
    run_dir.emplace(PL_TRY(own_pins::RunDir::create(dir, store::default_root())));
  }
  if (with_files) PL_TRY(stage_files(input, PL_TRY(files_dir(input))));
  if (with_notes) PL_TRY(write_new_file(PL_TRY(notes_file(input)), input.notes));

  const size_t n = commands.size();
  for (size_t i = 1; i <= n; ++i) {
    PL_TRY(verify_pins(input, commands, i - 1));
    model::CommandSpec command = commands[i - 1];
    if (auto pin = own_pins::pin_of_program(command.program, input.project_files)) command.program = pin->path;
    job.info(fmt::format("Command {} of {}", i, n));
    auto ran = common::exec(job, command, input.product.root, env, {});
    if (!ran) return std::unexpected(failed_at(i, n, ran.error()));
    if (auto failure = common::exec_fail(command, *ran)) return std::unexpected(failed_at(i, n, *failure));
  }

  PublishResult result;
  if (auto url = common::opt(config, "check_url")) {
    PL_TRY(check_address_with(job, *url, waits));
    result.url = *url;
  }
  return result;
}

Result<std::vector<std::pair<std::string, std::string>>> env_values(secrets::Secrets& secrets,
                                                                    const model::DestinationConfig& config,
                                                                    const std::vector<std::string>& names) {
  const auto scope = common::opt(config, "scope");
  const auto profile = PL_TRY(common::profile(config));
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : names) {
    const std::string account =
        own_command::account_for(scope ? std::optional<std::string_view>(*scope) : std::nullopt, name);
    auto value = PL_TRY(secrets.get(secrets::with_profile(account, profile)));
    if (!value || value->empty())
      return std::unexpected(msg(fmt::format(
          "No value is saved for the variable {}. Open the destination's setup in Portlark and enter it. Nothing ran.",
          name)));
    out.emplace_back(name, std::move(*value));
  }
  return out;
}

Status verify_pins(const PublishInput& input, const std::vector<model::CommandSpec>& commands, size_t ran) {
  auto checked = own_pins::verify(input.product.root, commands, input.project_files);
  if (checked) return ok();
  const std::string tail =
      ran == 0 ? std::string("Nothing ran. Prepare the publish again.")
               : fmt::format("{} already ran, and this command and the rest did not. Prepare the publish again.",
                             text::count(ran, "command"));
  return std::unexpected(msg(fmt::format("{}: {}. {}", input.config.label, checked.error(), tail)));
}

Result<fs::path> work_dir(const PublishInput& input) {
  if (!input.work_dir)
    return std::unexpected(
        msg(fmt::format("{}: this request has no work folder. Ask for the publish again.", input.config.label)));
  return fs::path(*input.work_dir);
}

Result<fs::path> files_dir(const PublishInput& input) { return PL_TRY(work_dir(input)) / "files"; }

Result<fs::path> notes_file(const PublishInput& input) { return PL_TRY(work_dir(input)) / "notes.md"; }

Status stage_files(const PublishInput& input, const fs::path& folder) {
  const std::string& label = input.config.label;
  size_t folders = 0;
  for (const auto& a : input.artifacts) {
    PL_TRY(survey(label, input.product.root, a.path));
    std::error_code ec;
    folders += fs::is_directory(fs::symlink_status(a.path, ec));
  }
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return std::unexpected(io_error(ec.value()));

  if (input.artifacts.size() == 1 && folders == 1) {
    const auto& a = input.artifacts.front();
    if (!a.sha256) return std::unexpected(changed_after_approval(a.path));
    PL_TRY(copy_tree(a.path, folder));
    PL_TRY(check_copy(a, detect::artifact::sha256_dir(folder)));
  } else if (folders > 0) {
    return std::unexpected(
        msg(fmt::format("{}: {{files}} takes either one folder or plain files, not a mix or several folders.", label)));
  } else {
    std::set<std::string> taken;
    for (const auto& a : input.artifacts) {
      const fs::path name = a.path.filename();
      if (name.empty()) return std::unexpected(msg("a file without a name"));
      if (!taken.insert(name.native()).second)
        return std::unexpected(msg(fmt::format("{}: two files are both called {}, so {{files}} cannot hold both.",
                                               label, common::p(name))));
      if (!a.sha256) return std::unexpected(changed_after_approval(a.path));
      auto copied = stage::copy_file(a.path, folder / name);
      if (!copied) return std::unexpected(stage::refusal(copied.error()));
      PL_TRY(check_copy(a, copied->sha256));
    }
  }
  own_pins::make_read_only(folder);
  return ok();
}

Status copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status)) {
      if (auto copied = stage::copy_file(from, to); !copied) return std::unexpected(stage::refusal(copied.error()));
    } else if (fs::is_directory(status)) {
      fs::create_directory(to, ec);
      if (ec) break;
      PL_TRY(copy_tree(from, to));
    } else {
      return std::unexpected(msg(fmt::format("{} is not a plain file", common::p(from))));
    }
  }
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

Status check_address_with(const jobs::JobCtx& job, std::string_view address) {
  return check_address_with(job, address, kCheckWaits);
}

Status check_address_with(const jobs::JobCtx& job, std::string_view address, const Waits& waits) {
  std::string reason;
  for (size_t attempt = 1; attempt <= waits.size(); ++attempt) {
    clock::sleep_for(waits[attempt - 1]);
    if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
    const auto check = release::health::check_url(address);
    if (check.ok) {
      job.info(fmt::format("{} answered {} in {} ms.", address,
                           check.status ? std::to_string(*check.status) : std::string(), check.millis));
      return ok();
    }
    reason = check.error ? *check.error : check.status ? fmt::format("status {}", *check.status) : "no answer";
    job.info(fmt::format("{} is not up yet ({}), try {} of {}.", address, reason, attempt, waits.size()));
  }
  return std::unexpected(msg(fmt::format(
      "The commands finished, but {} did not answer well: {}. They may have gone through, so look at your service "
      "before trying again.",
      address, reason)));
}

}  // namespace pl::publish::command
