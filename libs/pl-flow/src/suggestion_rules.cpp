// The destination suggestions: which destinations fit a product, in the order
// a person would pick them, and adding one by its kind.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/sample.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/json/toml.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/publish/kinds/cloudflare.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/edge.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/google_play.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/scoop.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/this_mac.hpp"
#include "pl/publish/kinds/vercel.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "pl/publish/logins.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::destinations {

namespace {

using model::DestinationConfig;
using model::Platform;
using model::Stack;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Works out which destinations suit a product from its targets, manifests, latest artifacts and
// the gathered facts, and adds one on request. A fixed run of rules produces candidates, each a
// reason with a prepared configuration; a second pass drops kinds the registry lacks, destinations
// the product already has and repeats, then fills in labels and needs. The surviving order
// matters: a suggestion's position plus one is the number shown and later accepted for adding.
// Adding by number or by kind starts from prepared settings where there are any, applies the
// caller's overrides on top and then stores the destination.
struct Candidate {
  std::string why;
  DestinationConfig config;
};

bool has_kind(const model::Product& p, std::string_view kind) {
  return std::any_of(p.destinations.begin(), p.destinations.end(),
                     [&](const DestinationConfig& d) { return d.kind == kind; });
}

// An output pattern as written, without "./" in front or "/" behind.
bool lists_output(const model::Target& t, std::string_view folder) {
  return std::any_of(t.outputs.begin(), t.outputs.end(), [&](std::string_view o) {
    o = text::trim_unicode(o);
    while (o.starts_with("./")) o.remove_prefix(2);
    while (o.size() > 1 && o.ends_with('/')) o.remove_suffix(1);
    return o == folder;
  });
}

// The file a found value came from, without the key the reader adds.
std::string file_of(const detect::existing::Found& found) {
  // The last " (" is the cut, so "ci (old)/release.yml (repo)" gives "ci (old)/release.yml". An
  // origin that does not end in ")" is returned whole.
  std::string_view origin = found.origin;
  if (origin.ends_with(')'))
    if (auto open = origin.rfind(" ("); open != std::string_view::npos) origin = origin.substr(0, open);
  return std::string(origin);
}

std::optional<json::Value> read_toml(const std::filesystem::path& file) {
  auto text = fsx::read_project_string(file);
  if (!text) return std::nullopt;
  auto doc = json::from_toml(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Accepts a null table, which lets pypi_name pass the result of find directly. A value that is not
// text counts as absent.
std::optional<std::string> text_member(const json::Value* table, std::string_view key) {
  if (!table) return std::nullopt;
  const json::Value* v = table->find(key);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

std::optional<std::string> crate_name(const model::Product& p) {
  if (!p.has_stack({Stack::rust_crate})) return std::nullopt;
  auto doc = read_toml(p.root / "Cargo.toml");
  if (!doc) return std::nullopt;
  const json::Value* package = doc->find("package");
  if (!package) return std::nullopt;
  // `publish = false`, and its list form naming no registry, keep the crate home.
  if (const json::Value* publish = package->find("publish")) {
    // Only an explicit false stops here; a non-empty list of registries passes both tests and the
    // crate is still suggested.
    if (publish->as_bool() == false) return std::nullopt;
    if (publish->as_array() && publish->as_array()->empty()) return std::nullopt;
  }
  return text_member(package, "name");
}

std::optional<std::string> npm_name(const model::Product& p) {
  if (!p.has_stack({Stack::node_package})) return std::nullopt;
  auto text = fsx::read_project_string(p.root / "package.json");
  if (!text) return std::nullopt;
  auto doc = json::parse_value(*text);
  if (!doc || !doc->as_object()) return std::nullopt;
  if (const json::Value* priv = doc->find("private"); priv && priv->as_bool() == true) return std::nullopt;
  return text_member(&*doc, "name");
}

std::optional<std::string> pypi_name(const model::Product& p) {
  if (!p.has_stack({Stack::python_package})) return std::nullopt;
  auto doc = read_toml(p.root / "pyproject.toml");
  if (!doc) return std::nullopt;
  return text_member(doc->find("project"), "name");
}

// Words of ASCII letters and digits, each with its first letter in upper case, joined.
std::string identifier_words(std::string_view text) {
  std::string out;
  // Set again by every character that is not an ASCII letter or digit, so "my-cool app2" gives
  // "MyCoolApp2". The bytes of an accented letter separate words too: "café-bar" gives "CafBar".
  // Text without ASCII letters or digits gives an empty string.
  bool start = true;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      start = true;
      continue;
    }
    out += start ? text::ascii_upper(c) : c;
    start = false;
  }
  return out;
}

// GitLab's public host, or a host with a dot-separated part such as "gitlab"
// or "gitlab2" (at least six characters beginning with "gitlab").
bool gitlab_host(std::string_view host) {
  if (host == publish::hosts::kGitLabHost) return true;
  while (!host.empty()) {
    const size_t dot = host.find('.');
    // With no dot left, substr takes the whole rest. The start of a part is tested, so "gitlab-eu"
    // counts and "mygitlab" does not.
    const std::string_view part = host.substr(0, dot);
    if (part.size() >= 6 && part.starts_with("gitlab")) return true;
    // Needed to end the loop: npos + 1 wraps to 0, and remove_prefix(0) would leave the last part
    // to be tested forever.
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return false;
}

// Looks at the latest artifacts, not at the enabled targets, so Scoop and winget are suggested
// only once a Windows file of a listed kind exists.
bool windows_files(const Context& ctx, const model::Product& p) {
  for (const model::Artifact& a : sample::latest_artifacts(ctx, p.id)) {
    if (a.platform != Platform::windows) continue;
    if (a.kind == "msix" || a.kind == "zip" || a.kind == "exe" || a.kind == "msi") return true;
  }
  return false;
}

std::string owner_repo(const detect::source::GitHubRepo& r) { return fmt::format("{}/{}", r.owner, r.repo); }

// The candidates in rule order, before the finishing steps.
std::vector<Candidate> candidates(const Context& ctx, const model::Product& p, const Facts& f) {
  std::vector<Candidate> out;
  auto add = [&](std::string why, std::string_view kind, std::string_view label, const Settings& settings) {
    out.push_back({std::move(why), config(kind, label, settings)});
  };
  auto add_github = [&] { out.push_back({github_why(f), github_config(f)}); };

  const bool downloads =
      p.has_enabled({Platform::mac_o_s, Platform::windows, Platform::linux, Platform::android, Platform::cli});
  const bool web_site = p.has_enabled({Platform::web});
  const bool extension = p.has_enabled({Platform::browser_extension}) || p.has_stack({Stack::web_extension});
  const auto crate = crate_name(p);
  const auto npm = npm_name(p);
  const auto pypi = pypi_name(p);
  // A release page is also the default when nothing else fits. A product with only a crate skips
  // it; one with a crate and an enabled cli target gets it, and so does one with only an api
  // target.
  const bool release_page = downloads || !(web_site || extension || crate || npm || pypi);
  const auto& found = f.existing;

  if (release_page) {
    if (!f.github && f.host && gitlab_host(*f.host)) {
      const std::string where = f.path ? fmt::format("{} ({})", *f.host, *f.path) : *f.host;
      out.push_back({fmt::format("Your code is on {}.", where), gitlab_config(f)});
    }
    if (f.github || found.github) add_github();
  }

  if (web_site) {
    // A Next.js build that lists ".next" needs a running server, so Netlify and Cloudflare Pages
    // are then left out for the whole product.
    const bool next_server = std::any_of(p.targets.begin(), p.targets.end(), [](const model::Target& t) {
      return t.enabled && t.platform == Platform::web && t.stack.kind() == Stack::next_js && lists_output(t, ".next");
    });
    if (next_server) {
      add("This Next.js site runs a server, so Vercel (which runs it) fits. A static host needs output: 'export' in "
          "the Next config.",
          publish::vercel::kKind, "Vercel", {});
    } else {
      const bool next_export = std::any_of(p.targets.begin(), p.targets.end(), [](const model::Target& t) {
        return t.stack.kind() == Stack::next_js && lists_output(t, "out");
      });
      // Picks the folder Netlify uploads. Vite and Astro write to dist by default, so only a
      // static site using neither is published from its own root; a Next.js export takes out ahead
      // of both cases.
      std::string folder = "dist";
      if (next_export)
        folder = "out";
      else if (p.has_stack({Stack::static_site}) && !p.has_stack({Stack::vite}) && !p.has_stack({Stack::astro}))
        folder = ".";
      add("Static files, deployed with the Netlify CLI.", publish::netlify::kKind, "Netlify",
          {{"publish_dir", folder}});
      add("Deployed with the Vercel CLI.", publish::vercel::kKind, "Vercel", {});
      add("Static files on Cloudflare's network.", publish::cloudflare::kKind, "Cloudflare Pages",
          {{"mode", "pages"}, {"project", store::slug(p.name)}});
    }
  }

  if (extension) {
    add("Reaches Chrome and Edge users.", publish::chrome::kKind, "Chrome Web Store", {});
    add("Reaches Firefox users.", publish::firefox::kKind, "Firefox Add-ons", {});
    add("Reaches Edge users.", publish::edge::kKind, "Edge Add-ons", {});
  }

  if (crate)
    add("Cargo.toml has a package name.", publish::crates_io::kKind,
        fmt::format("{} ({})", name_of(publish::crates_io::kKind), *crate),
        {{"package", *crate}});
  if (npm)
    add("package.json has a public name.", publish::npm::kKind, fmt::format("npm ({})", *npm), {{"package", *npm}});
  if (pypi)
    add("pyproject.toml has a project name.", publish::pypi::kKind, fmt::format("PyPI ({})", *pypi),
        {{"package", *pypi}});

  if (fsx::is_file(p.root / "Dockerfile") || p.has_stack({Stack::docker})) {
    // Without a GitHub repository the settings stay empty. With owner Acme and repo App the image
    // path ends in acme/app, because image names must be lower case, while the username stays
    // Acme.
    Settings settings;
    if (f.github)
      settings = {{"image", fmt::format("{}/{}/{}", publish::hosts::kGhcrHost, text::to_ascii_lower(f.github->owner),
                                        text::to_ascii_lower(f.github->repo))},
                  {"username", f.github->owner}};
    add("There is a Dockerfile.", publish::docker::kKind, "Docker image", settings);
  }

  if (f.github && windows_files(ctx, p)) {
    const std::string repo = owner_repo(*f.github);
    add("The release has Windows files; people install them with scoop.", publish::scoop::kKind, "Scoop bucket",
        {{"bucket", fmt::format("{}/scoop-{}", f.github->owner, store::slug(p.name))}, {"repo", repo}});
    // Owner acme-labs and product "My app" give the identifier AcmeLabs.MyApp.
    add("The release has Windows files; people install them with winget. Check the identifier: it cannot change "
        "later.",
        publish::winget::kKind, name_of(publish::winget::kKind),
        {{"identifier", fmt::format("{}.{}", identifier_words(f.github->owner), identifier_words(p.name))},
         {"repo", repo}});
  }

  if (p.has_enabled({Platform::i_o_s, Platform::i_pad_o_s})) {
    // A bundle ID of blanks counts as none. The found one goes into the settings only then, so it
    // does not compete with an ID the product already has.
    const bool has_bundle = p.bundle_id && !text::trim_unicode(*p.bundle_id).empty();
    if (found.app_identifier && !has_bundle)
      add(fmt::format("Test builds for your own devices. Bundle ID {} (from {}).", found.app_identifier->value,
                      file_of(*found.app_identifier)),
          publish::apple::kTestflightKind, "TestFlight", {{"bundle_id", found.app_identifier->value}});
    else
      add("Test builds for your own devices.", publish::apple::kTestflightKind, "TestFlight", {});
  }

  if (p.has_enabled({Platform::android})) add("The Android store.", publish::google_play::kKind, "Google Play", {});

  // May repeat the entry added above when existing release settings name a repository;
  // suggest_with drops the copy because kind and settings match. The has_kind test is needed
  // because an entry without a repo would differ from a configured GitHub destination and pass
  // that comparison.
  if (downloads && !f.github && !has_kind(p, publish::github::kKind)) add_github();

  if (p.has_enabled({Platform::mac_o_s, Platform::cli})) {
    std::optional<std::string> repo;
    if (f.github)
      repo = owner_repo(*f.github);
    else if (found.github)
      repo = found.github->value;
    if (repo) {
      // For acme/app the owner is acme and the tap defaults to acme/homebrew-tap. A tap found in
      // the project replaces the default, and the label shows whichever was used.
      const std::string owner = repo->substr(0, repo->find('/'));
      const std::string tap = found.tap ? found.tap->value : fmt::format("{}/homebrew-tap", owner);
      const std::string why =
          found.tap ? fmt::format("Your tap {} (from {}).", tap, file_of(*found.tap))
                    : std::string("Lets people run brew install. Needs a tap repository you create once on GitHub.");
      add(why, publish::homebrew::kKind, fmt::format("Homebrew tap ({})", tap), {{"tap", tap}, {"repo", *repo}});
    }
  }

  // An app that already fetches updates from a known address gets that server and no bucket. The
  // empty label is filled with the kind's name in suggest_with.
  if (downloads && found.update_url) {
    add(fmt::format("Updates are downloaded from {} (from {}).", found.update_url->value, file_of(*found.update_url)),
        publish::server::kKind, "", {{"public_url", found.update_url->value}});
  } else if (!found.github && !f.github && !found.update_url && !has_kind(p, publish::bucket::kKind) &&
             (p.has_stack({Stack::tauri}) || p.has_stack({Stack::electron}) || p.has_enabled({Platform::mac_o_s}))) {
    // Reached only when no GitHub repository and no update address are known and the product has
    // no bucket destination yet.
    if (found.bucket)
      add(fmt::format("Your bucket {} (from {}).", found.bucket->value, file_of(*found.bucket)), publish::bucket::kKind,
          "Bucket (S3 compatible)", {{"bucket", found.bucket->value}});
    else
      add("Your update feed needs a steady public address: a bucket on S3, Cloudflare R2, Backblaze B2 or "
          "DigitalOcean Spaces.",
          publish::bucket::kKind, "Bucket (S3 compatible)", {});
  }

  // Added whatever the product is, and last, so there is a candidate without an account even when
  // no rule above applies.
  add("Copies the files to a folder here. No account.", publish::this_mac::kKind,
      fmt::format("{} (test)", model::this_computer_label()), {});
  return out;
}

}  // namespace

// Takes its sources in the same order as github_config: the repository itself, then existing
// release settings. Change both together, or the reason will name another repository than the
// settings do.
std::string github_why(const Facts& f) {
  if (f.github) return fmt::format("Your code is on GitHub ({}/{}).", f.github->owner, f.github->repo);
  if (f.existing.github)
    return fmt::format("Releases go to {} (from {}).", f.existing.github->value, file_of(*f.existing.github));
  if (f.host) return fmt::format("Your code is on {}; a release here needs a GitHub repository.", *f.host);
  return "Needs a GitHub repository (owner/name).";
}

// With no repository known the settings stay empty, leaving repo to be supplied by overrides or a
// later edit. A code host other than GitHub does not change the result.
DestinationConfig github_config(const Facts& f) {
  if (f.github) {
    const std::string repo = owner_repo(*f.github);
    return config(publish::github::kKind, fmt::format("GitHub Releases ({})", repo), {{"repo", repo}});
  }
  if (f.existing.github)
    return config(publish::github::kKind, fmt::format("GitHub Releases ({})", f.existing.github->value),
                  {{"repo", f.existing.github->value}});
  return config(publish::github::kKind, "GitHub Releases", {});
}

DestinationConfig gitlab_config(const Facts& f) {
  Settings settings;
  if (f.path) settings.emplace_back("repo", *f.path);
  if (f.host && *f.host != publish::hosts::kGitLabHost) settings.emplace_back("host", *f.host);
  return config(publish::gitlab::kKind, f.path ? fmt::format("GitLab Releases ({})", *f.path) : "GitLab Releases",
                settings);
}

std::vector<Suggestion> suggest_with(Context& ctx, const model::Product& product, const Facts& facts) {
  const std::string sign_in = publish::logins::github_sign_in().label;
  std::vector<Suggestion> out;
  for (Candidate& c : candidates(ctx, product, facts)) {
    auto kind = publish::registry::destination(c.config.kind);
    if (!kind) continue;  // a kind this build does not have yet
    // Labels are ignored: a renamed destination still counts as the same one, and another of the
    // same kind with other settings is still suggested. The lambda reads c.config by reference, so
    // both tests must run before the move at the end of the loop body.
    auto same = [&](const DestinationConfig& d) { return d.kind == c.config.kind && d.settings == c.config.settings; };
    if (std::any_of(product.destinations.begin(), product.destinations.end(), same)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Suggestion& s) { return same(s.config); })) continue;

    Suggestion s;
    s.kind = c.config.kind;
    s.label = c.config.label.empty() ? name_of(c.config.kind) : c.config.label;
    s.why = std::move(c.why);
    for (const auto& r : publish::setup_status(kind->info(), c.config, ctx.secrets).missing) s.needs.push_back(r.label);
    // Both facts are needed: without a finished lookup, a missing login means unknown, not signed
    // out.
    if (s.kind == publish::github::kKind && facts.login_looked_up && !facts.login) s.needs.push_back(sign_in);
    s.config = std::move(c.config);
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<Suggestion>> suggestions(Context& ctx, std::string_view product_id) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  return suggest_with(ctx, product, gather_facts(ctx, product));
}

Result<Added> add_kind_with(Context& ctx, std::string_view product_id, std::string_view kind_text,
                            const Overrides& overrides, const Facts& facts, bool agent) {
  // " GitHub " becomes "github", so the agent check and the comparison with suggested kinds see
  // one spelling.
  const std::string kind = text::to_ascii_lower(text::trim_unicode(kind_text));
  if (agent) PL_TRY(refuse_agent_kind(kind));
  // A local copy: clearing its destinations below saves nothing, since put_inner receives only the
  // product id.
  model::Product product = PL_TRY(ctx.store.product(product_id));
  // Without its destinations, a kind the product has is still suggested with
  // its prepared settings.
  product.destinations.clear();
  const auto list = suggest_with(ctx, product, facts);

  DestinationConfig chosen;
  std::optional<std::string> note;
  auto match = std::find_if(list.begin(), list.end(), [&](const Suggestion& s) { return s.kind == kind; });
  if (match != list.end()) {
    chosen = match->config;
  } else {
    // GitHub can be absent from the list though a repository is known, for example for a product
    // with only a crate; github_config then still fills in repo.
    chosen = kind == publish::github::kKind ? github_config(facts) : config(kind, "", {});
    note = fmt::format("{} was not suggested for this product; check it fits.", name_of(kind));
  }
  // Applied after the prepared settings so that the caller's values win. A refused override
  // returns before anything is stored.
  PL_TRY(apply_overrides(chosen, overrides));
  Put put = PL_TRY(put_inner(ctx, product_id, std::nullopt, std::move(chosen), agent, false));
  return Added{std::move(put.product), put.index, std::move(note)};
}

// Refuses a kind barred to agents before the product is read and facts are gathered. add_kind_with
// repeats the check on the trimmed, lower-case word.
Result<Added> add_kind(Context& ctx, std::string_view product_id, std::string_view kind, const Overrides& overrides,
                       bool agent) {
  if (agent) PL_TRY(refuse_agent_kind(kind));
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  return add_kind_with(ctx, product_id, kind, overrides, gather_facts(ctx, product), agent);
}

// The list is built afresh, so the number refers to the state at this call. Adding number 1 with
// its settings unchanged takes it out of the next list, and the former number 2 becomes 1.
Result<Added> add_suggested(Context& ctx, std::string_view product_id, uint64_t number, const Overrides& overrides,
                            bool agent) {
  const std::vector<Suggestion> list = PL_TRY(suggestions(ctx, product_id));
  // Numbers start at 1. Zero has to be caught before the subtraction below, which would wrap
  // around in an unsigned type.
  if (number == 0 || number > list.size()) return std::unexpected(msg(no_such_suggestion(number, list.size())));
  DestinationConfig config = list[number - 1].config;
  PL_TRY(apply_overrides(config, overrides));
  Put put = PL_TRY(put_destination_noted(ctx, product_id, std::nullopt, std::move(config), agent));
  return Added{std::move(put.product), put.index, std::nullopt};
}

// The number is the position in the list plus one, as add_suggested expects, so pass the list from
// suggestions whole and in its order.
json::Value suggestions_answer(Context& ctx, const std::vector<Suggestion>& list, bool for_agent) {
  json::Array out;
  for (size_t i = 0; i < list.size(); ++i) {
    const Suggestion& s = list[i];
    json::Array needs;
    for (const Need& n : suggestion_needs(ctx, s, for_agent)) needs.push_back(json::to_value(n));
    json::Object o;
    o.set("kind", json::Value(s.kind));
    o.set("label", json::Value(s.label));
    o.set("needs", json::Value(std::move(needs)));
    o.set("number", json::Value(i + 1));
    o.set("settings", json::to_value(s.config.settings));
    o.set("why", json::Value(s.why));
    o.sort_keys();
    out.push_back(json::Value(std::move(o)));
  }
  return json::Value(std::move(out));
}

}  // namespace pl::flow::destinations
