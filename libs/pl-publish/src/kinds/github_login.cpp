/*
 * Asks gh for the login name of the current GitHub user, with a given token or with gh's own sign
 * in, and returns it only if it looks like a login.
 */
#include <string_view>

#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::github {

std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program) {
  return login_with(token, program, kLoginLimit);
}

std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program,
                                      std::chrono::milliseconds limit) {
  const auto home = store::home_dir();
  runner::RunOptions opts;
  opts.timeout = limit;
  // Host and token are set together, so the token goes to GitHub; the redactor gets the same
  // value.
  if (token) {
    opts.env.emplace_back("GH_HOST", std::string(hosts::kGitHubHost));
    opts.env.emplace_back("GH_TOKEN", *token);  // the runner masks every value it is given
    opts.redactor = runner::Redactor({*token});
  }
  std::string out;
  auto sink = [&](const runner::LogLine& line) {
    if (line.stream != runner::Stream::out) return;
    out += line.text;
    out += '\n';
  };
  auto outcome = runner::run(common::cmd(program, {"api", "user", "--jq", ".login"}, ""), home, std::move(opts), sink);
  // A failed start, a timeout and an error exit all give no login.
  if (!outcome || !outcome->ok()) return std::nullopt;
  std::string_view name = text::trim_unicode(out);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return std::string(name);
}

}  // namespace pl::publish::github
