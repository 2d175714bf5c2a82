// pl-probe publish VERB ...: the destinations' helpers for accounts and
// secrets, private folders, hosts, files and pins, release assets and the
// small texts of plans. CONFIG is a DestinationConfig, INPUT a PublishInput
// and ARTIFACTS an array of Artifact, each as JSON. Verbs that read secrets
// take --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory).
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace common = pl::publish::common;
namespace fs = std::filesystem;
namespace json = pl::json;
using pl::model::DestinationConfig;

template <class T>
int with(const std::string& text, auto&& body) {
  auto value = json::from_text<T>(text);
  if (!value) return probe::fail(value.error());
  return body(*value);
}

int print_or_none(const std::optional<std::string>& value) { return probe::println(value ? *value : "none"); }

template <class T>
int print_result(const pl::Result<T>& r) {
  return r ? probe::println(*r) : probe::fail(r.error());
}

std::string mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "?";
  return fmt::format("{:o}", st.st_mode & 07777);
}

int secret_verb(std::string_view verb, probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 2) return probe::usage("publish");
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  probe::GivenSecrets given(a, secrets);
  if (given.status() != 0) return given.status();
  return with<DestinationConfig>(p[0], [&](const DestinationConfig& config) {
    if (verb == "secret-for") {
      auto r = common::secret_for(secrets, config, p[1]);
      return r ? probe::println("found") : probe::fail(r.error());
    }
    auto r = common::login_secret_for(secrets, config, p[1]);
    if (!r) return probe::fail(r.error());
    return probe::println(*r ? "found" : "none");
  });
}

int secret_dir(const std::vector<std::string>& p) {
  if (p.size() != 2) return probe::usage("publish");
  fs::path folder;
  {
    auto dir = common::SecretDir::create();
    if (!dir) return probe::fail(dir.error());
    folder = dir->path();
    auto file = dir->write(p[0], p[1]);
    if (!file) return probe::fail(file.error());
    probe::println(fmt::format("{} {}", mode_of(file->parent_path()), mode_of(*file)));
  }
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) probe::println("gone");
  return 0;
}

int artifact_verb(probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 3) return probe::usage("publish");
  const bool mac = probe::flag(a, "--for-a-mac");
  return with<pl::publish::PublishInput>(p[0], [&](const pl::publish::PublishInput& input) {
    std::vector<std::string_view> kinds;
    std::string_view list = p[1];
    for (size_t start = 0; start <= list.size();) {
      auto comma = list.find(',', start);
      kinds.push_back(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    auto chosen = mac ? common::artifact_where(input, kinds, p[2], pl::publish::homebrew::for_a_mac)
                      : common::artifact(input, kinds, p[2]);
    return chosen ? probe::println(common::p((*chosen)->path)) : probe::fail(chosen.error());
  });
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret"});
  const size_t n = p.size();
  if (verb == "secret-for" || verb == "login-secret-for") return secret_verb(verb, a, p);
  if (verb == "profile" && n == 1)
    return with<DestinationConfig>(p[0], [](const DestinationConfig& c) {
      auto r = common::profile(c);
      if (!r) return probe::fail(r.error());
      return *r ? probe::println(**r) : 0;
    });
  if (verb == "account-for" && n == 2)
    return with<DestinationConfig>(p[0], [&](const DestinationConfig& c) { return print_result(common::account_for(c, p[1])); });
  if (verb == "service-name" && n == 1) return probe::println(common::service_name(p[0]));
  if (verb == "account-label" && n == 2)
    return with<DestinationConfig>(p[0], [&](const DestinationConfig& c) { return probe::println(common::account_label(c, p[1])); });
  if (verb == "host-of" && n == 1) return probe::println(common::host_of(p[0]));
  if (verb == "token-host" && n == 3)
    return with<DestinationConfig>(p[1], [&](const DestinationConfig& c) { return print_result(common::token_host(p[0], c, p[2])); });
  if (verb == "test-base" && n == 2)
    return with<DestinationConfig>(p[0], [&](const DestinationConfig& c) {
      auto r = common::test_base(c, p[1]);
      return r ? print_or_none(*r) : probe::fail(r.error());
    });
  if (verb == "masked" && n >= 1)
    return with<pl::model::CommandSpec>(p[0], [&](const pl::model::CommandSpec& c) {
      return probe::println(json::to_compact(common::masked(c, std::vector<std::string>(p.begin() + 1, p.end()))));
    });
  if (verb == "secret-dir") return secret_dir(p);
  if (verb == "pin" && n == 1)
    return with<std::vector<pl::model::Artifact>>(p[0], [](std::vector<pl::model::Artifact> list) {
      if (auto r = common::pin_artifacts(list); !r) return probe::fail(r.error());
      return probe::println(json::to_compact(list));
    });
  if (verb == "verify" && n == 1)
    return with<std::vector<pl::model::Artifact>>(p[0], [](const std::vector<pl::model::Artifact>& list) {
      auto r = common::verify_approved_artifacts(list);
      return r ? 0 : probe::fail(r.error());
    });
  if (verb == "artifact") return artifact_verb(a, p);
  if (verb == "inside" && n == 4) {
    auto r = common::inside_product(p[0], p[1], p[2], p[3]);
    return r ? probe::println(common::p(*r)) : probe::fail(r.error());
  }
  if (verb == "canon" && n == 1) return probe::println(common::p(common::canon_lenient(p[0])));
  if (verb == "manifest-name" && n == 2) return print_or_none(common::manifest_name(p[0], p[1]));
  if (verb == "asset-name" && n == 1) return probe::println(common::github_asset_name(p[0]));
  if (verb == "find-asset" && n == 2) {
    auto release = json::parse_value(p[0]);
    if (!release) return probe::fail(release.error());
    const auto assets = common::release_assets(*release);
    const auto* found = common::find_asset(assets, p[1]);
    return probe::println(found ? found->name : "none");
  }
  if (verb == "tag" && n == 1)
    return with<pl::publish::PublishInput>(p[0], [](const pl::publish::PublishInput& i) { return probe::println(common::tag(i)); });
  if (verb == "size" && n == 1) {
    auto bytes = pl::text::read_u64(p[0]);
    return bytes ? probe::println(common::size(*bytes)) : probe::usage("publish");
  }
  if (verb == "file-name" && n == 1) return probe::println(common::file_name(p[0]));
  if (verb == "docker-registry" && n == 1) return probe::println(pl::publish::docker::registry_of(p[0]));
  if (verb == "docker-account" && n == 1)
    return with<DestinationConfig>(p[0], [](const DestinationConfig& c) { return probe::println(pl::publish::docker::account(c)); });
  if (verb == "for-a-mac" && n == 1) {
    pl::model::Artifact file;
    file.path = p[0];
    return probe::println(pl::publish::homebrew::for_a_mac(file) ? "true" : "false");
  }
  if (verb == "gitlab-host" && n == 1) return print_or_none(pl::publish::gitlab::host_of(p[0]));
  if (verb == "gitlab-host-name" && n == 1)
    return with<DestinationConfig>(p[0], [](const DestinationConfig& c) { return print_or_none(pl::publish::gitlab::host_name(c)); });
  if (verb == "npm-public" && n == 0) {
    auto registry = pl::publish::hosts::npm_public_registry();
    if (!registry) return probe::println("none");
    probe::println(*registry);
    return print_or_none(pl::publish::hosts::npm_website());
  }
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish",
               "profile account-for secret-for login-secret-for service-name account-label host-of token-host "
               "test-base masked secret-dir pin verify artifact inside canon manifest-name asset-name find-asset tag "
               "size file-name docker-registry docker-account for-a-mac gitlab-host gitlab-host-name npm-public",
               run,
               "profile CONFIG | account-for CONFIG KEY | secret-for CONFIG KEY [--secret ACCOUNT=VALUE]... | "
               "login-secret-for CONFIG KEY [--secret ACCOUNT=VALUE]... | service-name ACCOUNT | "
               "account-label CONFIG ACCOUNT | host-of TEXT | token-host FOLDER CONFIG DEFAULT | test-base CONFIG KEY | "
               "masked COMMAND NAME... | secret-dir NAME TEXT | pin ARTIFACTS | verify ARTIFACTS | "
               "artifact INPUT KINDS WHAT [--for-a-mac] | inside ROOT LABEL KEY VALUE | canon PATH | "
               "manifest-name ROOT FILE | asset-name NAME | find-asset RELEASE_JSON NAME | tag INPUT | size N | "
               "file-name PATH | docker-registry IMAGE | docker-account CONFIG | for-a-mac NAME | gitlab-host TEXT | "
               "gitlab-host-name CONFIG | npm-public");

}  // namespace
