/*
 * Finds npm's public registry and the website that belongs to it. npm_public_registry asks the npm
 * program once, shielded from the person's configuration, and npm_registry_from checks the printed
 * URL; npm_website derives the site from the result. A value set for tests takes the place of the
 * question.
 */
#include "pl/publish/hosts.hpp"

#include <mutex>

#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"
#include "pl/model/command.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/runner/run_without.hpp"

namespace pl::publish::hosts {

namespace {

constexpr std::chrono::seconds kNpmLimit{10};

// The set flag tells a forced empty answer from no override at all, since registry is empty in
// both cases.
struct Override {
  bool set = false;
  std::optional<std::string> registry;
};

Locked<Override>& override_slot() {
  // Allocated and not deleted, so the slot stays usable while other statics are destroyed at exit.
  static auto* slot = new Locked<Override>();
  return *slot;
}

// npm's own default, untouched by the person's .npmrc files and npm_config_*
// variables: those may name a private registry, which is never "public".
std::optional<std::string> ask_npm() {
  auto dir = common::SecretDir::create();
  if (!dir) return std::nullopt;
  // Both config files are empty, so npm finds no registry setting in them.
  auto user = dir->write("u", "");
  auto global = dir->write("g", "");
  if (!user || !global) return std::nullopt;
  model::CommandSpec command(std::string(npm::kProgram), {"config", "get", "registry", "--userconfig", user->string(), "--globalconfig",
                                     global->string()});
  command.cwd = dir->path().string();
  runner::RunOptions opts;
  opts.timeout = kNpmLimit;
  std::optional<std::string> first;
  auto sink = [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::out && !first) first = line.text;
  };
  auto outcome = runner::run_without(command, dir->path(), std::move(opts), sink, [](std::string_view name) {
    return text::starts_with_ignore_ascii_case(name, "npm_config_");
  });
  if (!outcome || !outcome->ok() || !first) return std::nullopt;
  return npm_registry_from(*first);
}

}  // namespace

std::optional<std::string> npm_registry_from(std::string_view answer) {
  std::string_view line = text::trim_unicode(answer.substr(0, answer.find('\n')));
  auto u = http::url_parts(line);
  // Only an https URL with a host and no user name passes; other output, such as an error text,
  // gives nothing.
  if (!u || u->scheme != "https" || u->host.empty() || !u->user.empty()) return std::nullopt;
  std::string out(line);
  if (!out.ends_with('/')) out += '/';
  return out;
}

// Drops the first host label: registry.npmjs.org leads to npmjs.org, while registry.local leaves a
// parent without a dot and gives nothing.
std::optional<std::string> npm_website_of(std::string_view registry) {
  auto u = http::url_parts(registry);
  if (!u || u->host.empty() || u->host.front() == '[') return std::nullopt;
  std::string_view host = u->host;
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) return std::nullopt;  // an IPv4 address
  auto dot = host.find('.');
  std::string_view parent = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  if (parent.find('.') == std::string_view::npos) return std::nullopt;
  return "https://" + std::string(parent);
}

std::optional<std::string> npm_public_registry() {
  // The outer optional tells whether an override is set; the inner one is its value, which may be
  // nothing.
  std::optional<std::optional<std::string>> forced;
  (void)override_slot().with([&](Override& o) {
    if (o.set) forced = o.registry;
  });
  if (forced) return *forced;
  // Runs npm at most once per process; a failed question is remembered as well.
  static const std::optional<std::string> asked = ask_npm();
  return asked;
}

std::optional<std::string> npm_website() {
  auto registry = npm_public_registry();
  return registry ? npm_website_of(*registry) : std::nullopt;
}

void set_npm_public_for_tests(std::optional<std::string> registry) {
  (void)override_slot().with([&](Override& o) {
    o.set = true;
    o.registry = std::move(registry);
  });
}

}  // namespace pl::publish::hosts
