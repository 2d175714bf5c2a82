// pl-probe ai byok|models|ollama|servers ...: the AI calls that go over the
// network. SETTINGS is an AiSettings JSON text; keys come from
// `--secret ai:KIND=VALUE` (with PORTLARK_SECRETS=memory); the store is PORTLARK_HOME.
//   ai byok complete KIND SETTINGS SYSTEM PROMPT | status KIND SETTINGS | base-url KIND SETTINGS
//   ai byok custom-base TEXT | api-error NAME STATUS BODY
//   ai models list KIND SETTINGS [--refresh] [--now UNIX_SECONDS] | writes-text JSON | parse KIND JSON
//   ai ollama models|pick|status SETTINGS | ollama complete SETTINGS SYSTEM PROMPT
//   ai servers candidates|find SETTINGS | is-loopback TEXT | norm TEXT
#include <chrono>

#include "given_secrets.hpp"
#include "pl/ai/byok.hpp"
#include "pl/ai/models.hpp"
#include "pl/ai/ollama.hpp"
#include "pl/ai/servers.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace ai = pl::ai;
namespace json = pl::json;

int print_result(const pl::Result<std::string>& r) { return r ? probe::println(*r) : probe::fail(r.error()); }
int print_checked(const pl::Checked<std::string>& r) { return r ? probe::println(*r) : probe::fail(r.error()); }

// KIND and SETTINGS at positions i and i + 1, then the body.
template <class F>
int with_kind(const std::vector<std::string>& pos, size_t i, F&& body) {
  if (pos.size() <= i + 1) return probe::usage("ai");
  auto kind = ai::provider_from_word(pos[i]);
  if (!kind) return probe::fail("unknown provider: " + pos[i]);
  auto settings = json::from_text<ai::AiSettings>(pos[i + 1]);
  if (!settings) return probe::fail(settings.error());
  return body(*kind, *settings);
}

// The secret store of the process, filled from --secret.
template <class F>
int with_secrets(probe::Args a, F&& body) {
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  probe::GivenSecrets given(a, secrets);
  if (given.status() != 0) return given.status();
  return body(secrets);
}

int byok(probe::Args a) {
  const auto pos = probe::positional(a, {"--secret"});
  if (pos.empty()) return probe::usage("ai");
  const std::string& verb = pos[0];
  if (verb == "custom-base" && pos.size() == 2) return print_checked(ai::byok::custom_base(pos[1]));
  if (verb == "api-error" && pos.size() == 4) {
    auto status = pl::text::read_u64(pos[2]);
    if (!status || *status > 999) return probe::fail("STATUS must be an HTTP status: " + pos[2]);
    auto body = json::parse_value(pos[3]);
    return probe::println(ai::byok::api_error(pos[1], static_cast<uint16_t>(*status), body ? *body : json::Value()));
  }
  if (verb == "base-url" && pos.size() == 3)
    return with_kind(pos, 1, [](ai::ProviderKind k, const ai::AiSettings& s) { return print_checked(ai::byok::base_url(k, s)); });
  if (verb == "status" && pos.size() == 3)
    return with_kind(pos, 1, [&](ai::ProviderKind k, const ai::AiSettings& s) {
      return with_secrets(a, [&](pl::secrets::Secrets& secrets) {
        return probe::println(json::to_compact(ai::byok::status(k, s, secrets)));
      });
    });
  if (verb == "complete" && pos.size() == 5)
    return with_kind(pos, 1, [&](ai::ProviderKind k, const ai::AiSettings& s) {
      return with_secrets(a, [&](pl::secrets::Secrets& secrets) {
        return print_result(ai::byok::complete(s, secrets, k, pos[3], pos[4]));
      });
    });
  return probe::usage("ai");
}

int models(probe::Args a) {
  const auto pos = probe::positional(a, {"--secret", "--now"});
  if (pos.empty()) return probe::usage("ai");
  const std::string& verb = pos[0];
  if (verb == "writes-text" && pos.size() == 2) {
    auto model = json::parse_value(pos[1]);
    if (!model) return probe::fail(model.error());
    return probe::println(ai::models::writes_text(*model) ? "true" : "false");
  }
  if (verb == "parse" && pos.size() == 3) {
    auto kind = ai::provider_from_word(pos[1]);
    auto page = json::parse_value(pos[2]);
    if (!kind) return probe::fail("unknown provider: " + pos[1]);
    if (!page) return probe::fail(page.error());
    const auto list = *kind == ai::ProviderKind::anthropic ? ai::models::parse_anthropic(*page)
                      : *kind == ai::ProviderKind::gemini  ? ai::models::parse_gemini(*page)
                                                           : ai::models::parse_openai(*page, *kind == ai::ProviderKind::openrouter);
    return probe::println(json::to_compact(list));
  }
  if (verb == "list" && pos.size() == 3)
    return with_kind(pos, 1, [&](ai::ProviderKind k, const ai::AiSettings& s) {
      std::optional<pl::clock::FakeClock> fake;
      std::optional<pl::clock::ScopedClock> scoped;
      if (auto now = probe::option(a, "--now")) {
        auto secs = pl::text::read_u64(*now);
        if (!secs) return probe::fail("--now takes Unix seconds: " + *now);
        fake.emplace(pl::clock::SystemTime{} + std::chrono::seconds(*secs));
        scoped.emplace(*fake);
      }
      auto store = pl::store::Store::open(pl::store::default_root());
      if (!store) return probe::fail(store.error());
      return with_secrets(a, [&](pl::secrets::Secrets& secrets) {
        auto list = ai::models::list(*store, secrets, s, k, probe::flag(a, "--refresh"));
        return list ? probe::println(json::to_compact(*list)) : probe::fail(list.error());
      });
    });
  return probe::usage("ai");
}

int ollama(probe::Args a) {
  if (a.empty()) return probe::usage("ai");
  const std::string& verb = a[0];
  if (a.size() < 2) return probe::usage("ai");
  auto settings = json::from_text<ai::AiSettings>(a[1]);
  if (!settings) return probe::fail(settings.error());
  if (verb == "models" && a.size() == 2) {
    auto list = ai::ollama::models(*settings);
    if (!list) return probe::fail(list.error());
    for (const auto& m : *list) probe::println(m);
    return 0;
  }
  if (verb == "pick" && a.size() == 2) return print_result(ai::ollama::pick_model(*settings));
  if (verb == "status" && a.size() == 2) return probe::println(json::to_compact(ai::ollama::status(*settings)));
  if (verb == "complete" && a.size() == 4) return print_result(ai::ollama::complete(*settings, a[2], a[3]));
  return probe::usage("ai");
}

int servers(probe::Args a) {
  if (a.size() != 2) return probe::usage("ai");
  const std::string& verb = a[0];
  if (verb == "is-loopback") return probe::println(ai::servers::is_loopback(a[1]) ? "true" : "false");
  if (verb == "norm") return probe::println(ai::servers::norm(a[1]));
  auto settings = json::from_text<ai::AiSettings>(a[1]);
  if (!settings) return probe::fail(settings.error());
  if (verb == "candidates") {
    for (const auto& c : ai::servers::candidates(*settings))
      probe::println(c.name + "\t" + std::string(json::Enum<ai::servers::ServerApi>::names[static_cast<size_t>(c.api)]) +
                     "\t" + c.url);
    return 0;
  }
  if (verb == "find") return probe::println(json::to_compact(ai::servers::find(*settings)));
  return probe::usage("ai");
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "byok") return byok(a);
  if (verb == "models") return models(a);
  if (verb == "ollama") return ollama(a);
  if (verb == "servers") return servers(a);
  return probe::usage("ai");
}

}  // namespace

PL_PROBE_VERBS("ai", "byok models ollama servers", run,
               "ai byok complete KIND SETTINGS SYSTEM PROMPT | byok status|base-url KIND SETTINGS | "
               "byok custom-base TEXT | byok api-error NAME STATUS BODY | "
               "models list KIND SETTINGS [--refresh] [--now UNIX_SECONDS] | models writes-text JSON | "
               "models parse KIND JSON | ollama models|pick|status SETTINGS | ollama complete SETTINGS SYSTEM PROMPT | "
               "servers candidates|find SETTINGS | servers is-loopback TEXT | servers norm TEXT");
