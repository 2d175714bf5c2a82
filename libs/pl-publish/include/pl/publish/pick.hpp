#pragma once
// "Find mine" lists: the person's existing Netlify sites, Vercel projects and
// Cloudflare accounts, asked of each host's web API with the saved token (and,
// for Cloudflare, of the person's own `wrangler` first), so that a
// destination's id can be picked instead of typed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::http {
class Client;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::publish::pick {

struct Choice {
  std::string id;  // never empty
  std::string name;
  std::string detail;
  std::optional<std::string> org_id;  // Vercel projects only
  friend bool operator==(const Choice&, const Choice&) = default;
};

// API bases: scheme and host (and Cloudflare's "/client/v4"), no final slash.
struct Endpoints {
  std::string netlify;
  std::string vercel;
  std::string cloudflare;
  static Endpoints defaults();
};

inline constexpr size_t kTextChars = 120;

// The saved token "{service}:token" of the profile, trimmed; none when it is
// missing or only blanks. The name check's or the secret store's error.
Result<std::optional<std::string>> saved_token(secrets::Secrets& secrets, std::string_view service,
                                               std::optional<std::string_view> profile);

// Each request waits at most 20 seconds; the errors are finished sentences.
Result<std::vector<Choice>> netlify_sites(std::string_view base, std::string_view token);
Result<std::vector<Choice>> vercel_projects(std::string_view base, std::string_view token);
// `program` ("wrangler") is asked first; the API only with a token.
Result<std::vector<Choice>> cloudflare_accounts(const std::string& program, std::string_view base,
                                                std::optional<std::string_view> token);

// One GET with the token; a body that is not JSON is JSON null.
Result<json::Value> get_json(http::Client& client, std::string_view address, std::string_view token,
                             std::string_view account, std::string_view label);
// The projects of one answer (an array, or its "projects"), appended in order.
void projects_of(const json::Value& answer, std::string_view detail, std::vector<Choice>& out);
// The accounts in the table `wrangler whoami` prints.
std::vector<Choice> parse_whoami(std::string_view output);
// The string under the key, control characters dropped, cut to 120
// characters, trimmed; empty for anything else.
std::string text(const json::Value& value, std::string_view key);

// A kind whose ids can be picked from such a list: what the front ends say
// around it. Each of those kinds declares one (Destination::finder).
struct Finder {
  std::string_view host;     // "Netlify", in texts
  std::string_view noun;     // what is picked: "site", "project", "account"
  bool needs_token = true;   // no list without a saved token
  // The list, asked of the service with the saved token (if any).
  Result<std::vector<Choice>> (*list)(std::optional<std::string_view> token) = nullptr;
  // The `--set` flags that choose one.
  std::string (*flags)(const Choice& choice) = nullptr;
};

// The finder of the kind, or nullptr for a kind without one.
const Finder* finder(std::string_view kind);

}  // namespace pl::publish::pick

template <>
struct pl::json::Record<pl::publish::pick::Choice> {
  using T = pl::publish::pick::Choice;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
                      Field<&T::detail>{"detail", Need::Required},
                      Field<&T::org_id>{"org_id", Need::Optional, Emit::NullIfAbsent});
};
