// pl-probe signing VERB ...: a product's signing settings on the store at
// PORTLARK_HOME. JSON arguments are given as text; IDENTITIES is a list of
// identity records or null (the Keychain could not be read). Verbs that read
// secrets take --secret ACCOUNT=VALUE (only with PORTLARK_SECRETS=memory).
//   signing get PRODUCT | save PRODUCT SETTINGS | move-key PRODUCT
//   signing change SETTINGS CHANGE          the new settings, or the refusal
//   signing lines SETTINGS IDENTITIES|null true|false
//   signing check-identity IDENTITIES|null [IDENTITY]
//   signing known IDENTITIES IDENTITY | needed IDENTITIES
//   signing effective-notary SETTINGS | accounts-key
//   signing guide [--json]
//   signing cli-wording|mcp-wording ACTION PRODUCT_ID | next-step CHECKS PRODUCT_ID
#include <functional>

#include "given_secrets.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"

namespace {

namespace signing = pl::flow::signing;
using pl::package::sign::SigningIdentity;

// Runs the signing functions one at a time and prints what they return. Five verbs need the store
// or the secret store and go through with_context, which opens the context and puts in the given
// secrets before the verb's body runs. The others work only on their arguments, which are parsed
// from left to right, so the first malformed one decides the error. A verb with a wrong argument
// count falls through to the usage text.
constexpr std::string_view kArea = "signing";

int print_lines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) probe::println(l);
  return 0;
}

// The identity list, none for "null"; an error for anything else malformed.
pl::Result<std::optional<std::vector<SigningIdentity>>> identities_of(const std::string& text) {
  // Compared as exact text before any parsing. "null" gives a result that holds no list, which
  // differs from "[]", a list that was read and is empty.
  if (text == "null") return std::optional<std::vector<SigningIdentity>>();
  // PL_TRY returns the parse error from this function, so the optional is built only around a list
  // that parsed.
  return std::optional(PL_TRY(pl::json::from_text<std::vector<SigningIdentity>>(text)));
}

// Gives a span into the caller's vector without copying it, so the list must outlive the view. The
// callers below keep theirs in a local variable for the whole call; a temporary would be gone
// after the full expression. No list stays no list and does not become an empty span.
signing::Identities view(const std::optional<std::vector<SigningIdentity>>& list) {
  if (!list) return std::nullopt;
  return std::span<const SigningIdentity>(*list);
}

// The verbs that use the store or the secret store.
int with_context(probe::Args a, const std::function<int(pl::Context&, const std::vector<std::string>&)>& body) {
  auto pos = probe::positional(a, {"--secret"});
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  // given is declared after ctx, so it is destroyed first, and it lives until body has returned.
  // Its status is checked before body runs, so a bad --secret stops the command before any verb
  // acts.
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  return body(*ctx, pos);
}

int run(std::string_view verb, probe::Args a) {
  // These names must match the branches inside the lambda: a store verb left out here never
  // reaches its branch and ends in the usage text.
  if (verb == "get" || verb == "save" || verb == "move-key" || verb == "effective-notary" || verb == "accounts-key") {
    return with_context(a, [&](pl::Context& ctx, const std::vector<std::string>& pos) -> int {
      if (verb == "get" && pos.size() == 1)
        return probe::println(pl::json::to_compact(signing::signing_settings(ctx.store, pos[0])));
      if (verb == "save" && pos.size() == 2) {
        // The settings are parsed in full before the save call, so malformed JSON leaves the
        // stored ones alone.
        auto settings = pl::json::from_text<signing::SigningSettings>(pos[1]);
        if (!settings) return probe::fail(settings.error());
        if (auto r = signing::save_signing_settings(ctx.store, pos[0], *settings); !r) return probe::fail(r.error());
        return probe::println("saved");
      }
      if (verb == "move-key" && pos.size() == 1) {
        auto done = signing::move_notary_key_to_accounts(ctx, pos[0]);
        if (!done) return probe::fail(done.error());
        return probe::println(*done);
      }
      if (verb == "effective-notary" && pos.size() == 1) {
        auto settings = pl::json::from_text<signing::SigningSettings>(pos[0]);
        if (!settings) return probe::fail(settings.error());
        return probe::println(pl::json::to_compact(signing::effective_notary(*settings, ctx.secrets)));
      }
      if (verb == "accounts-key" && pos.empty())
        return probe::println(pl::json::to_compact(signing::check_accounts_key(ctx.secrets)));
      // Answers a wrong argument count for the five verbs above; the context is already open by
      // then, so its errors come first.
      return probe::usage(kArea);
    });
  }
  if (verb == "change" && a.size() == 2) {
    auto settings = pl::json::from_text<signing::SigningSettings>(a[0]);
    if (!settings) return probe::fail(settings.error());
    auto change = pl::json::from_text<signing::SigningChange>(a[1]);
    if (!change) return probe::fail(change.error());
    auto changed = signing::change_signing(*settings, *change);
    if (!changed) return probe::fail(changed.error());
    return probe::println(pl::json::to_compact(*changed));
  }
  // The third argument must be exactly "true" or "false". Any other spelling, such as "TRUE", gets
  // the usage text and is not taken as false.
  if (verb == "lines" && a.size() == 3 && (a[2] == "true" || a[2] == "false")) {
    auto settings = pl::json::from_text<signing::SigningSettings>(a[0]);
    if (!settings) return probe::fail(settings.error());
    auto list = identities_of(a[1]);
    if (!list) return probe::fail(list.error());
    return print_lines(signing::signing_lines(*settings, view(*list), a[2] == "true"));
  }
  if (verb == "check-identity" && (a.size() == 1 || a.size() == 2)) {
    auto list = identities_of(a[0]);
    if (!list) return probe::fail(list.error());
    // Stays empty when only the list is given, so "no identity saved" and an identity that is an
    // empty string remain two different inputs.
    std::optional<std::string> identity;
    if (a.size() == 2) identity = a[1];
    return probe::println(pl::json::to_compact(signing::check_identity_saved(identity, view(*list))));
  }
  // Both verbs need a real list, so they parse it directly; the special meaning of "null" in
  // identities_of does not apply here.
  if ((verb == "known" && a.size() == 2) || (verb == "needed" && a.size() == 1)) {
    auto list = pl::json::from_text<std::vector<SigningIdentity>>(a[0]);
    if (!list) return probe::fail(list.error());
    bool yes = verb == "known" ? signing::identity_known(*list, a[1]) : signing::developer_id_needed(*list);
    return probe::println(yes ? "true" : "false");
  }
  if (verb == "guide" && a.size() <= 1) {
    auto guide = signing::developer_id_guide();
    // The flag is looked for first, so an argument that gets past this line is not --json, and the
    // next check refuses it: "guide" prints lines, "guide x" the usage.
    if (probe::flag(a, "--json")) return probe::println(pl::json::to_compact(guide));
    if (!a.empty()) return probe::usage(kArea);
    return print_lines(signing::developer_id_lines(guide));
  }
  if (verb == "cli-wording" && a.size() == 2) return probe::println(signing::cli_wording(a[0], a[1]));
  if (verb == "mcp-wording" && a.size() == 2) return probe::println(signing::mcp_wording(a[0], a[1]));
  if (verb == "next-step" && a.size() == 2) {
    // Kept as a plain JSON value, since blocked_next_step takes the checks in that form; only
    // broken JSON is refused here.
    auto checks = pl::json::parse_value(a[0]);
    if (!checks) return probe::fail(checks.error());
    auto step = signing::blocked_next_step(*checks, a[1]);
    // No next step is a normal outcome: nothing is printed and the exit code is 0.
    return step ? probe::println(*step) : 0;
  }
  return probe::usage(kArea);
}

PL_PROBE_AREA("signing", run,
              "signing get PRODUCT | save PRODUCT SETTINGS | move-key PRODUCT [--secret ACCOUNT=VALUE]... | "
              "signing change SETTINGS CHANGE | lines SETTINGS IDENTITIES|null true|false | "
              "signing check-identity IDENTITIES|null [IDENTITY] | known IDENTITIES IDENTITY | needed IDENTITIES | "
              "signing effective-notary SETTINGS | accounts-key [--secret ...] | guide [--json] | "
              "signing cli-wording|mcp-wording ACTION PRODUCT_ID | next-step CHECKS PRODUCT_ID");

}  // namespace
