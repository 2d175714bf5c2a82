// pl-probe notary VERB ...: notary sign-in, the notarization run and keychain
// profiles. Verbs that read secrets take --secret ACCOUNT=VALUE (repeatable,
// only with PORTLARK_SECRETS=memory); the private key is never printed.
//   notary auth JSON | auth-args JSON      the sign-in read back, or its arguments
//   notary missing | read-key              the Accounts key's missing parts, or its IDs
//   notary materialize JSON                the sign-in handed to notarytool, the
//                                          key's folder and file, then whether
//                                          the folder went when dropped
//   notary json-object|parse-submit|parse-log|explain TEXT
//   notary plan FILE AUTH_JSON             the approval plan
//   notary run FILE AUTH_JSON              notarizes in a job (see in_job.hpp)
//   notary profile-name NAME | form PROFILE APPLE_ID TEAM PASSWORD | xcrun
//   notary store-profile PROFILE APPLE_ID TEAM   the password on standard input
//   notary test-profile NAME | profile-exists NAME   [--limit-ms N]
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "given_secrets.hpp"
#include "in_job.hpp"
#include "pl/base/text.hpp"
#include "pl/cli/frame.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/notary/run.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace notary = pl::package::notary;
using pl::package::AccountsKey;
using pl::package::NotaryAuth;

constexpr std::string_view kArea = "notary";

std::string mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return "none";
  return fmt::format("{:03o}", st.st_mode & 07777);
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The limit of --limit-ms, else the library's own; none when it is malformed.
std::optional<std::chrono::milliseconds> limit_of(probe::Args a, std::chrono::milliseconds fallback) {
  auto text = probe::option(a, "--limit-ms");
  if (!text) return fallback;
  auto n = pl::text::read_u64(*text);
  if (!n || *n > (uint64_t{1} << 40)) return std::nullopt;
  return std::chrono::milliseconds(*n);
}

// The verbs that read the secret store: the context with the given secrets in it.
int with_secrets(probe::Args a, const std::function<int(pl::Context&, const std::vector<std::string>&)>& body) {
  auto pos = probe::positional(a, {"--secret", "--cancel-after-ms", "--vendor"});
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  return body(*ctx, pos);
}

// The Accounts key when the sign-in needs it and Accounts holds all of it.
pl::Result<std::optional<AccountsKey>> key_for(pl::Context& ctx, const NotaryAuth& auth) {
  if (!std::holds_alternative<pl::package::FromAccounts>(auth) || !notary::accounts_key_missing(ctx.secrets).empty())
    return std::optional<AccountsKey>();
  return std::optional<AccountsKey>(PL_TRY(AccountsKey::read(ctx.secrets)));
}

int materialize(pl::Context& ctx, const NotaryAuth& auth) {
  auto key = key_for(ctx, auth);
  if (!key) return probe::fail(key.error());
  auto made = notary::materialize(auth, *key);
  if (!made) return probe::fail(made.error());
  probe::println(pl::json::to_compact(made->auth));
  if (!made->folder) return 0;
  const fs::path folder = made->folder->path();
  probe::println(fmt::format("folder {} {}", folder.string(), mode_of(folder)));
  if (const auto* api = std::get_if<pl::package::ApiKey>(&made->auth)) {
    const auto& stored = (*key)->private_key();
    const std::string written = file_text(api->key_path);
    const bool same = written.size() == stored.size() && std::equal(written.begin(), written.end(), stored.data(),
                                                                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
    probe::println(fmt::format("file {} {} {}", api->key_path.string(), mode_of(api->key_path), same ? "same" : "different"));
  }
  made->folder.reset();
  std::error_code ec;
  return probe::println(fmt::format("gone {}", fs::exists(folder, ec) ? "false" : "true"));
}

int run_notarize(probe::Args a, pl::Context& ctx, const std::vector<std::string>& pos) {
  auto auth = pl::json::from_text<NotaryAuth>(pos[1]);
  if (!auth) return probe::fail(auth.error());
  auto key = key_for(ctx, *auth);
  if (!key) return probe::fail(key.error());
  const fs::path file = pos[0];
  return probe::in_job(kArea, a, "Notarize", [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
    return pl::json::to_compact(PL_TRY(notary::notarize(job, file, *auth, *key)));
  });
}

int print_status(const pl::Status& s) { return s ? 0 : probe::fail(s.error()); }

int run(std::string_view verb, probe::Args a) {
  if (verb == "auth" && a.size() == 1) {
    auto auth = pl::json::from_text<NotaryAuth>(a[0]);
    return auth ? probe::println(pl::json::to_compact(*auth)) : probe::fail(auth.error());
  }
  if (verb == "auth-args" && a.size() == 1) {
    auto auth = pl::json::from_text<NotaryAuth>(a[0]);
    if (!auth) return probe::fail(auth.error());
    for (const auto& arg : notary::auth_args(*auth)) probe::println(arg);
    return 0;
  }
  if (verb == "missing" || verb == "read-key" || verb == "materialize" || verb == "run") {
    return with_secrets(a, [&](pl::Context& ctx, const std::vector<std::string>& pos) {
      if (verb == "missing" && pos.empty()) {
        for (const auto& label : notary::accounts_key_missing(ctx.secrets)) probe::println(label);
        return 0;
      }
      if (verb == "read-key" && pos.empty()) {
        auto key = AccountsKey::read(ctx.secrets);
        if (!key) return probe::fail(key.error());
        auto v = pl::json::Value::object({{"key_id", key->key_id()}, {"issuer", key->issuer()}});
        return probe::println(pl::json::to_compact(v));
      }
      if (verb == "materialize" && pos.size() == 1) {
        auto auth = pl::json::from_text<NotaryAuth>(pos[0]);
        return auth ? materialize(ctx, *auth) : probe::fail(auth.error());
      }
      if (verb == "run" && pos.size() == 2) return run_notarize(a, ctx, pos);
      return probe::usage(kArea);
    });
  }
  if (verb == "explain" && a.size() == 1) return probe::println(notary::explain_failure(a[0]));
  if (verb == "form" && a.size() == 4) {
    if (auto e = notary::ProfileForm{a[0], a[1], a[2], a[3]}.problem()) probe::println(*e);
    return 0;
  }
  if (verb == "xcrun" && a.empty()) return probe::println(notary::xcrun());
  if (verb == "store-profile" || verb == "test-profile" || verb == "profile-exists") {
    auto pos = probe::positional(a, {"--limit-ms"});
    const auto fallback = verb == "profile-exists" ? std::chrono::milliseconds(notary::kLookupLimit)
                                                   : std::chrono::milliseconds(notary::kProfileLimit);
    auto limit = limit_of(a, fallback);
    if (!limit) return probe::usage(kArea);
    if (verb == "store-profile" && pos.size() == 3) {
      std::string password(std::istreambuf_iterator<char>(std::cin), {});
      auto text = notary::store_profile({pos[0], pos[1], pos[2], password}, *limit);
      if (!text) return probe::fail(text.error());
      probe::print(*text);
      return probe::println("stored");
    }
    if (verb == "test-profile" && pos.size() == 1) return print_status(notary::test_profile(pos[0], *limit));
    if (verb == "profile-exists" && pos.size() == 1) {
      constexpr std::string_view kWords[] = {"yes", "no", "unknown"};
      return probe::println(kWords[static_cast<size_t>(notary::profile_exists(pos[0], *limit))]);
    }
  }
  return probe::usage(kArea);
}

PL_PROBE_AREA("notary", run,
              "notary auth|auth-args JSON | notary missing|read-key [--secret ACCOUNT=VALUE]... | "
              "notary materialize JSON [--secret ...] | notary explain TEXT | "
              "notary run FILE AUTH_JSON [--secret ...] [--cancel-after-ms N] | notary form PROFILE APPLE_ID TEAM PASSWORD | notary xcrun | "
              "notary store-profile PROFILE APPLE_ID TEAM (password on stdin) | notary test-profile NAME | "
              "notary profile-exists NAME [--limit-ms N]");

}  // namespace
