// pl-probe google VERB ...: the Google sign-in with a loopback redirect and
// PKCE, and its small parts. The sign-in takes --secret ACCOUNT=VALUE
// (PORTLARK_SECRETS=memory) and the global --base; --open-with names the
// program that gets the authorization address.
#include <thread>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/google_oauth.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/open.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace google = pl::publish::google_oauth;

int sign_in(probe::Args a) {
  bool bad = false;
  auto limit = probe::ms_option(a, "--limit-ms", bad).value_or(std::chrono::milliseconds(std::chrono::seconds(300)));
  auto read_limit = probe::ms_option(a, "--read-limit-ms", bad).value_or(google::kReadLimit);
  auto cancel_after = probe::ms_option(a, "--cancel-after-ms", bad);
  auto program = probe::option(a, "--open-with");
  if (bad || !program) return probe::usage("google");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();

  pl::runner::CancelToken cancel, done;
  std::thread canceller;
  if (cancel_after)
    canceller = std::thread([&] {
      if (!done.wait_until(std::chrono::steady_clock::now() + *cancel_after)) cancel.cancel();
    });
  auto opener = [&](const std::string& address) {
    return pl::runner::open_web_address(*program, address, pl::store::home_dir());
  };
  auto result = google::sign_in(google::Endpoints::defaults(), limit, read_limit, ctx->secrets, cancel,
                                probe::option(a, "--account"), opener);
  done.cancel();
  if (canceller.joinable()) canceller.join();
  if (!result) return probe::fail(result.error());
  std::string names;
  for (const auto& name : ctx->secrets.accounts()) names += (names.empty() ? "" : " ") + name;
  return probe::println(*result + "\naccounts: " + names);
}

int google_verbs(std::string_view verb, probe::Args a) {
  if (verb == "sign-in") return sign_in(a);
  std::vector<std::string> p(a.begin(), a.end());
  if (verb == "challenge" && p.size() == 1) return probe::println(google::code_challenge(p[0]));
  if (verb == "auth-url" && p.size() == 5) return probe::println(google::auth_url(p[0], p[1], p[2], p[3], p[4]));
  if (verb == "parse-redirect" && p.size() == 2) {
    auto got = google::parse_redirect(p[0], p[1]);
    switch (got.kind) {
      case google::Redirect::Kind::code: return probe::println("code " + got.value);
      case google::Redirect::Kind::error: return probe::println("error " + got.value);
      case google::Redirect::Kind::wrong_state: return probe::println("wrong state");
      case google::Redirect::Kind::nothing: return probe::println("nothing");
    }
  }
  if (verb == "token-answer" && p.size() == 2) {
    auto status = pl::text::read_u64(p[0]);
    if (!status || *status > 999) return probe::usage("google");
    auto parsed = pl::json::parse_value(p[1]);
    auto token = google::refresh_token_from(static_cast<uint16_t>(*status), parsed ? *parsed : pl::json::Value());
    return token ? probe::println(*token) : probe::fail(token.error());
  }
  return probe::usage("google");
}

PL_PROBE_AREA("google", google_verbs,
              "sign-in [--account NAME] [--limit-ms N] [--read-limit-ms N] [--cancel-after-ms N] --open-with PROGRAM "
              "[--secret ACCOUNT=VALUE]... | challenge VERIFIER | auth-url AUTH CLIENT REDIRECT CHALLENGE STATE | "
              "parse-redirect LINE STATE | token-answer STATUS TEXT");

}  // namespace
