// pl-probe pick VERB ...: the "Find mine" lists of Netlify sites, Vercel
// projects and Cloudflare accounts (the global --base points the hosts at a
// test server; `wrangler` is found on PATH from HOME).
#include "pl/json/json.hpp"
#include "pl/publish/pick.hpp"
#include "probe.hpp"

namespace {

namespace pick = pl::publish::pick;

int print_list(const pl::Result<std::vector<pick::Choice>>& list) {
  return list ? probe::println(pl::json::to_compact(*list)) : probe::fail(list.error());
}

int pick_verbs(std::string_view verb, probe::Args a) {
  std::vector<std::string> p(a.begin(), a.end());
  const auto bases = pick::Endpoints::defaults();
  if (verb == "netlify" && p.size() == 1) return print_list(pick::netlify_sites(bases.netlify, p[0]));
  if (verb == "vercel" && p.size() == 1) return print_list(pick::vercel_projects(bases.vercel, p[0]));
  if (verb == "cloudflare" && p.size() <= 1) {
    std::optional<std::string_view> token;
    if (!p.empty()) token = p[0];
    return print_list(pick::cloudflare_accounts("wrangler", bases.cloudflare, token));
  }
  if (verb == "whoami" && p.size() == 1) return probe::println(pl::json::to_compact(pick::parse_whoami(p[0])));
  if (verb == "text" && p.size() == 2) {
    auto value = pl::json::parse_value(p[0]);
    if (!value) return probe::fail(value.error());
    return probe::println(pick::text(*value, p[1]));
  }
  return probe::usage("pick");
}

PL_PROBE_AREA("pick", pick_verbs,
              "netlify TOKEN | vercel TOKEN | cloudflare [TOKEN] | whoami TEXT | text JSON KEY");

}  // namespace
