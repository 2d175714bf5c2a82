// pl-probe logins VERB ...: the sign-ins made with the person's own
// command-line programs, and the scanners that read those programs' files.
#include <string>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/logins.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace logins = pl::publish::logins;
namespace json = pl::json;

int maybe(const std::optional<std::string>& v) { return v ? probe::println(*v) : 0; }
int yes_no(bool v) { return probe::println(v ? "true" : "false"); }

template <class F>
int with_file(const std::string& path, F f) {
  auto text = pl::fsx::read_all(path);
  if (!text) return probe::fail(text.error());
  return f(*text);
}

int run(std::string_view verb, probe::Args rest) {
  auto p = probe::positional(rest, {"--secret"});
  if (verb == "detect" && p.empty()) {
    auto all = logins::detect();
    return probe::println(json::to_compact(all));
  }
  if (verb == "probe" && p.size() == 1) {
    auto one = logins::probe_service(logins::Probe::real(), p[0]);
    return probe::println(one ? json::to_compact(*one) : "none");
  }
  if ((verb == "requirement" || verb == "service-for") && p.size() == 1) {
    auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    if (verb == "service-for") {
      auto s = logins::login_service(*config);
      return probe::println(s ? std::string(s->id) : "none");
    }
    auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
    probe::GivenSecrets given(rest, secrets);
    if (given.status() != 0) return given.status();
    auto r = logins::login_requirement(*config, secrets);
    return probe::println(r ? json::to_compact(*r) : "none");
  }
  if (verb == "how" && p.size() == 1) {
    auto r = json::from_text<pl::publish::Requirement>(p[0]);
    if (!r) return probe::fail(r.error());
    return probe::println(logins::sign_in_how_at_terminal(*r));
  }
  if (verb == "plain-name" && p.size() == 1) return maybe(logins::plain_name(p[0]));
  if (verb == "wrangler-email" && p.size() == 1) return maybe(logins::wrangler_email(p[0]));
  if (verb == "glab-name" && p.size() == 1) return maybe(logins::glab_login_name(p[0]));
  if (verb == "npmrc" && p.size() == 1)
    return with_file(p[0], [](const std::string& t) { return yes_no(logins::npmrc_has_token(t)); });
  if (verb == "pypirc" && p.size() == 1)
    return with_file(p[0], [](const std::string& t) { return yes_no(logins::pypirc_has_password(t)); });
  if (verb == "toml-has" && p.size() == 2)
    return with_file(p[0], [&](const std::string& t) { return yes_no(logins::toml_has_value(t, p[1])); });
  if (verb == "json-has" && p.size() == 2)
    return with_file(p[0], [&](const std::string& t) { return yes_no(logins::json_has_string(t, p[1])); });
  return probe::usage("logins");
}

}  // namespace

PL_PROBE_AREA("logins", run,
              "logins detect | probe ID | requirement [--secret ACCOUNT=VALUE]... CONFIG | service-for CONFIG | "
              "how REQUIREMENT | plain-name TEXT | npmrc FILE | pypirc FILE | toml-has FILE KEY | json-has FILE KEY | "
              "wrangler-email TEXT | glab-name TEXT");
