#include <fmt/format.h>

#include <array>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/json/value.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/release/semver.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::npm {

namespace {

namespace semver = pl::release::semver;

// What npm prints when it never reached the registry.
constexpr std::array<std::string_view, 8> kUnreachable = {"ENOTFOUND",   "ECONNREFUSED", "ETIMEDOUT",
                                                          "ECONNRESET",  "EAI_AGAIN",    "ENETUNREACH",
                                                          "EHOSTUNREACH", "npm error network"};

bool holds(std::string_view all, std::string_view word) { return all.find(word) != std::string_view::npos; }

// npm's last word on standard error, without its pointer to the debug log.
std::string last_error_line(const std::string& err) {
  std::string_view last = "unknown error";
  std::string_view rest = err;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!text::trim_unicode(line).empty() && !holds(line, "complete log")) last = line;
  }
  return std::string(last);
}

// Why npm refused, in its own words: its first line on standard error that
// says something, not the error's code, the pointer to its log or its
// advice on signing in that follows.
std::string npm_reason(const std::string& err) {
  std::string_view rest = err;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = text::trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    for (std::string_view mark : {"npm error", "npm ERR!"})
      if (line.starts_with(mark)) line = text::trim_unicode(line.substr(mark.size()));
    if (line.empty() || line.starts_with("code ") || holds(line, "complete log")) continue;
    // It is said in parentheses inside a sentence.
    if (line.ends_with('.')) line.remove_suffix(1);
    return std::string(line);
  }
  return last_error_line(err);
}

// A registry that wants a one-time password: npm cannot be given one here.
std::optional<Error> otp_refusal(const common::Output& ran, const std::optional<std::string>& website, const Steps& st) {
  if (ran.code == 0) return std::nullopt;
  const std::string all = ran.out + "\n" + ran.err;
  if (!holds(all, "EOTP") && !holds(all, "one-time password")) return std::nullopt;
  return msg(fmt::format(
      "npm wants a one-time password (EOTP), and Portlark cannot type one. Make a granular access token on {} "
      "(Access Tokens, Generate New Token, Granular) with write access to this package and Bypass two-factor "
      "authentication ticked, put it in Accounts under npm, then publish again.",
      common::host_of(website ? *website : st.registry)));
}

// Where the registry's tag points now, when it answers with a version.
std::optional<std::string> tag_points_at(jobs::JobCtx& job, const PublishInput& input, const Steps& st,
                                         const std::optional<std::string>& userconfig, const common::Env& env) {
  std::vector<runner::LogLine> asked;
  auto now = common::exec_held(job, tag_view_cmd(input, st, userconfig), input.product.root, env, {}, asked);
  common::log_lines(job, asked);
  if (!now || now->code != 0) return std::nullopt;
  std::string_view at = text::trim_unicode(now->out);
  if (at.empty() || !semver::parse_release_form(at)) return std::nullopt;
  return std::string(at);
}

// The channel's tag points at a version above this one that the records did
// not know when the request was filed: moving it would take installs back.
Status tag_not_above(jobs::JobCtx& job, const PublishInput& input, const Steps& st,
                     const std::optional<std::string>& userconfig, const common::Env& env, const std::string& tag) {
  auto at = tag_points_at(job, input, st, userconfig, env);
  if (!at) return ok();
  auto theirs = semver::parse_release_form(*at);
  auto mine = semver::parse_release_form(input.version);
  if (!mine || !theirs || !(*mine < *theirs)) return ok();
  const std::string own = channel::line_tag(tag, input.version).value_or(tag + "-line");
  // What the registry said goes with the error, so the history keeps it and
  // the request asked for again plans from it.
  return std::unexpected(with_data(
      fmt::format("The dist-tag {} of {} on {} points at {}, above {}, which Portlark's records did not know when "
                  "this was asked for: nothing was published, and {} stays at {}. Ask for the publish again: {} then "
                  "goes out under its own tag {}, unless you choose to move {} back.",
                  tag, st.package, common::host_of(st.registry), *at, input.version, tag, *at, input.version, own,
                  tag),
      json::Value::object({{std::string(history::kTagFound), json::Value::object({{"tag", tag}, {"version", *at}})}})));
}

}  // namespace

Result<PublishResult> Npm::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  const Steps st = PL_TRY(steps(input));
  const auto& dir = input.product.root;
  std::optional<std::string> token;
  if (PL_TRY(uses_token(input.config, st))) token = PL_TRY(common::login_secret_for(secrets, input.config, kTokenKey));

  // Removed on every way out, with the configuration in it.
  const auto private_dir = PL_TRY(common::SecretDir::create());
  std::optional<std::string> userconfig;
  common::Env env;
  if (token) {
    userconfig = common::p(PL_TRY(private_dir.write(".npmrc", PL_TRY(npmrc(st.registry)))));
    env.emplace_back("NPM_TOKEN", *token);
  }

  const auto website = hosts::npm_website();
  const std::string what = fmt::format("{}@{}", st.package, input.version);
  PublishResult result;
  result.url = package_page(st, input.version);
  result.remote_id = what;

  // npm answers a version it does not hold yet with a 404 and several "npm
  // error" lines: expected before a first publish, so they stay in the log.
  std::vector<runner::LogLine> asked;
  auto view = PL_TRY(common::exec_held(job, view_cmd(input, st, userconfig), dir, env, {}, asked));
  if (view.code != 0 && holds(view.out + "\n" + view.err, "404")) {
    common::log_lines(job, asked);
    job.info(fmt::format("{} is not on {} yet.", what, common::host_of(st.registry)));
  } else {
    common::show_lines(job, asked);
  }
  const std::string tag = tag_of(input);
  // The tag is never moved back past a release the records did not know
  // (a library restored from an older copy) without the person's word.
  if (!input.moves_back) PL_TRY(tag_not_above(job, input, st, userconfig, env, tag));
  if (view.code == 0 && text::trim_unicode(view.out) == input.version) {
    job.info(fmt::format("{} is already published.", what));
    result.already_published = true;
    // Its tag follows it, as the publish would have set it; where it cannot,
    // the release is not marked current.
    const auto add = dist_tag_cmd(input, st, userconfig);
    auto tagged = PL_TRY(common::exec(job, add, dir, env, {}));
    if (tagged.code == 0) {
      job.info(fmt::format("The dist-tag {} of {} now points at {}.", tag, st.package, input.version));
      result.moved_tag = tag;
      result.tag = tag;
      return result;
    }
    if (auto otp = otp_refusal(tagged, website, st)) return std::unexpected(std::move(*otp));
    std::string stays = "where it was";
    if (auto now = common::exec(job, tag_view_cmd(input, st, userconfig), dir, env, {}); now && now->code == 0)
      if (auto at = text::trim_unicode(now->out); !at.empty()) stays = fmt::format("at {}", at);
    return std::unexpected(msg(fmt::format(
        "{} is on {} already, but its dist-tag {} could not be moved to it ({}), so {} stays {} there and the "
        "release is not marked current. Publish it again to move the tag.",
        what, common::host_of(st.registry), tag, npm_reason(tagged.redactor.apply(tagged.err)), tag, stays)));
  }
  if (view.code != 0) {
    const std::string all = view.out + "\n" + view.err;
    if (!holds(all, "404")) {
      const std::string last = last_error_line(view.err);
      for (std::string_view word : kUnreachable)
        if (holds(all, word))
          return std::unexpected(msg(fmt::format(
              "The npm registry could not be reached, so nothing was published. Check your connection and publish "
              "again ({}).",
              last)));
      return std::unexpected(msg(fmt::format("could not ask the npm registry about {}: {}", st.package, last)));
    }
  }

  const auto publish = publish_cmd(input, st, userconfig);
  auto published = PL_TRY(common::exec(job, publish, dir, env, {}));
  if (auto otp = otp_refusal(published, website, st)) return std::unexpected(std::move(*otp));
  // Without a token npm's own sign-in decides; a refusal then is no expired key.
  if (published.code != 0 && !token && !is_public(st.registry) && secrets.has(std::string(kTokenKey)))
    return std::unexpected(msg(no_token_sentence(st.registry)));
  if (auto failed = common::exec_fail(publish, published)) return std::unexpected(std::move(*failed));
  result.tag = tag;
  return result;
}

}  // namespace pl::publish::npm
