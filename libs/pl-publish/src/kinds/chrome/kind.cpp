/*
 * Uploads a packaged extension to the Chrome Web Store and submits it for review. execute()
 * compares the ZIP's own version with the release, trades the stored credentials for an access
 * token, asks the store which versions it holds, and uploads and submits only if this one is not
 * among them. plan() describes those requests without sending them, using the same urls() and
 * publish_body(). One Redactor runs through execute(): access_token() fills it with the
 * credentials, so that later error texts can be masked.
 */
#include "pl/publish/kinds/chrome.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/google_oauth.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/secrets.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::chrome {

namespace {

using json::Value;

constexpr std::string_view kZipWords = "extension ZIP";
constexpr std::chrono::seconds kUnzipLimit{30};
// The number of status requests execute() makes for one upload before it gives up; the time
// between them comes from poll_delay().
constexpr unsigned kUploadPolls = 60;
// When this secret is stored and not blank, access_token() uses it and does not read the three
// OAuth keys.
constexpr std::string_view kServiceAccount = "chrome:service_account_json";

Error message(std::string text) { return Error(error::Message{std::move(text)}); }

// Dresses a bad answer up as an HTTP failure, so that it can go through common::http_err() like a
// broken connection.
http::Failure not_json() { return http::Failure{http::Failure::Kind::other, "the answer is not JSON"}; }

// A missing key and a value that is not a string both give an empty string. execute() relies on
// this: an answer without an upload state counts as not succeeded.
std::string text_at(const Value& v, std::string_view key) {
  const Value* at = v.find(key);
  return at && at->as_string() ? *at->as_string() : std::string();
}

Result<const model::Artifact*> zip_of(const PublishInput& input) { return common::artifact(input, {"zip"}, kZipWords); }

std::string listing(std::string_view item) { return fmt::format("{}/detail/{}", hosts::kChromeWebStoreSite, item); }

// A POST with the bearer token; its answer's JSON, or the named failure.
Result<Value> post_json(http::Client& client, http::Request request, std::string_view token, std::string_view what,
                        const runner::Redactor& masker, const runner::CancelToken* stop) {
  // Method, authorization and the secret flag are set here, so callers fill in only the address,
  // the body and its content type.
  request.method = http::Method::post;
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.carries_secret = true;
  return common::send_json(client, request, what, masker, stop);
}

}  // namespace

DestinationInfo ChromeWebStore::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Chrome Web Store";
  d.platforms = {model::Platform::browser_extension};
  d.automation = Automation::full;
  d.docs_url = std::string(hosts::kChromeApiDocs);
  d.requirements = {
      Requirement(RequirementKind::setting, "publisher_id", "Publisher ID", "Developer Dashboard, Publisher, Settings"),
      Requirement(RequirementKind::setting, "item_id", "Item ID", "The 32 letter ID on the item's Package tab"),
      Requirement(RequirementKind::secret, "chrome:client_id", "OAuth client ID",
                  "Google Cloud: turn on the Chrome Web Store API, then create an OAuth client of type Desktop app."),
      Requirement(RequirementKind::secret, "chrome:client_secret", "OAuth client secret", "From the same OAuth client."),
      Requirement(RequirementKind::secret, "chrome:refresh_token", "OAuth refresh token",
                  "In Accounts, Sign in with Google (or portlark accounts sign-in chrome). Publish the Google Cloud app "
                  "first, or it ends after 7 days."),
  };
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("publish_type", "Publish", "staged: Google reviews it and you press publish yourself later. Empty publishes right after " "review."),
      Requirement::setting("deploy_percentage", "Rollout percent", "1 to 100: the share of users who get this version first. Everyone when empty."),
      Requirement::setting("item_id_beta", "Beta item ID", "A separate Web Store item for Beta releases. The main item when empty."),
      Requirement::setting("item_id_alpha", "Alpha item ID", "A separate Web Store item for Alpha releases. The main item when empty."),
  };
  // Besides the settings shown to the user this names api_base, token_url and poll_seconds, which
  // urls() and the upload loop read. A newly read setting belongs in this list as well; those
  // three are kept out of shareable below.
  d.reads = {"api_base", "deploy_percentage", "item_id", "item_id_beta", "item_id_alpha", "poll_seconds", "publish_type", "publisher_id", "token_url"};
  d.shareable = {"publisher_id", "item_id", "publish_type", "deploy_percentage", "item_id_beta", "item_id_alpha"};
  d.services = {{"chrome", "Chrome Web Store"}};
  // A service account's JSON stands for the three OAuth keys when stored.
  d.stored_keys = {{std::string(kServiceAccount), "Service account JSON (instead of the three OAuth keys)"}};
  d.lives = {{"chrome:refresh_token", "Chrome Web Store", std::nullopt, "https://console.cloud.google.com/apis/credentials", nullptr, 5}};
  // The plus sign turns the lambda into a plain function pointer, which works only as long as it
  // captures nothing. The account argument is ignored.
  d.key_checks.push_back({{"chrome:client_id", "chrome:client_secret", "chrome:refresh_token"}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::chrome_check(ctx, endpoints, profile);
                          }});
  d.check_prefixes = {"ext."};
  return d;
}

// The configuration plays no part, so the three OAuth keys are listed even where a service account
// is in use.
std::vector<Requirement> ChromeWebStore::requirements(const model::DestinationConfig&) const {
  return info().requirements;
}

std::unique_ptr<Destination> make() { return std::make_unique<ChromeWebStore>(); }

// Stable reads "item_id"; beta reads "item_id_beta", and any remaining channel reads
// "item_id_alpha". The channel decides which store item is touched, so urls() and execute() both
// take the ID from here.
Result<std::string> item_id(const PublishInput& input) {
  const auto& config = input.config;
  if (input.channel == model::Channel::stable) return common::req(config, "item_id", "Extension item ID");
  const std::string word = input.channel == model::Channel::beta ? "beta" : "alpha";
  const std::string key = "item_id_" + word;
  if (auto id = common::opt(config, key)) return *id;
  return std::unexpected(message(fmt::format(
      "{}: the Chrome Web Store has no {} channel; create a separate (unlisted) item for testers and set \"{}\"",
      config.label, word, key)));
}

// Builds the four addresses from one base and one path, so that status, upload and publish cannot
// end up on different items. Both plan() and execute() start here, which means a missing ID is
// reported before any request is made.
Result<Urls> urls(const PublishInput& input) {
  const std::string publisher = PL_TRY(common::req(input.config, "publisher_id", "Publisher ID"));
  const std::string item = PL_TRY(item_id(input));
  std::string base = PL_TRY(common::test_base(input.config, "api_base")).value_or(http::base("chrome_web_store"));
  while (base.ends_with('/')) base.pop_back();
  // Each id is one path segment: a setting can never reach another path of the API.
  const std::string path =
      fmt::format("publishers/{}/items/{}", PL_TRY(common::segment(input.config.label, "publisher_id", publisher)),
                  PL_TRY(common::segment(input.config.label, "item_id", item)));
  Urls u;
  u.token = PL_TRY(common::test_base(input.config, "token_url")).value_or(google_oauth::Endpoints::defaults().token);
  u.status = fmt::format("{}/v2/{}:fetchStatus", base, path);
  u.upload = fmt::format("{}/upload/v2/{}:upload", base, path);
  u.publish = fmt::format("{}/v2/{}:publish", base, path);
  return u;
}

// With neither setting present the body is an empty object, which leaves the store's defaults in
// force. Any publish_type other than exactly "staged" is treated like an unset one.
json::Value publish_body(const PublishInput& input) {
  json::Object body;
  if (common::opt(input.config, "publish_type") == "staged")
    body.push_back_unchecked("publishType", Value("STAGED_PUBLISH"));
  // "25" is sent as 25 and "150" is lowered to 100. Text that is not a number, or a number above
  // 255, adds no deployInfos at all.
  if (auto pct = common::opt(input.config, "deploy_percentage"))
    if (auto n = text::read_u64(*pct); n && *n <= 255)
      body.push_back_unchecked(
          "deployInfos", Value::array({common::object_in_order({{"deployPercentage", Value(std::min<uint64_t>(*n, 100))}})}));
  return Value(std::move(body));
}

// Reads the version out of the package itself, so a ZIP left over from an earlier build is caught
// before anything is sent to the store.
Status check_zip_version(const model::DestinationConfig& config, const std::filesystem::path& zip,
                         std::string_view version) {
  // With -p, unzip writes the entry to standard output, so no file is unpacked to disk. The bare
  // name matches only a manifest at the top of the archive, not one inside a folder.
  const model::CommandSpec cmd(common::tool(config, "unzip"), {"-p", common::p(zip), "manifest.json"});
  const std::filesystem::path dir = zip.has_parent_path() ? zip.parent_path() : std::filesystem::path("/");
  auto out = runner::capture(cmd, dir, kUnzipLimit);
  if (!out) {
    const auto* failed = out.error().get_if<error::CommandFailed>();
    // A non-zero exit code means that unzip ran and could not deliver the manifest, which gets
    // advice about the package. Other failures, such as a command that did not produce an exit
    // code, are passed on unchanged.
    if (failed && failed->code && *failed->code != 0)
      return std::unexpected(
          message("The extension ZIP has no manifest.json at its top, or it cannot be read: build the extension again."));
    return std::unexpected(out.error());
  }
  std::string_view text = *out;
  // Drops a UTF-8 byte order mark, which is not part of JSON and could make the parser refuse an
  // otherwise valid manifest. The view points into out, which has to stay alive while it is used.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto manifest = json::parse_value(text);
  if (!manifest)
    return std::unexpected(message("The manifest.json in the extension ZIP is not valid JSON: build the extension again."));
  const Value* v = manifest->find("version");
  if (!v || !v->as_string())
    return std::unexpected(message("The manifest.json in the extension ZIP has no version: build the extension again."));
  const std::string_view wanted = text::trim_unicode(version);
  // The comparison is on text, not on version numbers: "1.2" and "1.2.0" count as different.
  if (*v->as_string() != wanted)
    return std::unexpected(message(fmt::format(
        "The extension ZIP says version {} but you are publishing {}: build the extension again.", *v->as_string(),
        wanted)));
  return {};
}

// Builds the signed assertion that access_token() exchanges for a token. Each way the key can be
// unusable ends in the same advice, with the specific reason in brackets. The time is given in
// Unix seconds.
Result<std::string> service_account_jwt(std::string_view key_json, std::string_view token_url, uint64_t now) {
  auto refuse = [](std::string_view why) {
    return std::unexpected(message(fmt::format(
        "The service account key cannot be used ({}): download a new JSON key in Google Cloud (Service accounts, Keys) "
        "and add it in Accounts.",
        why)));
  };
  auto key = json::parse_value(key_json);
  if (!key) return refuse("it is not JSON");
  const Value* email = key->find("client_email");
  if (!email || !email->as_string()) return refuse("it has no client_email");
  const Value* pem = key->find("private_key");
  if (!pem || !pem->as_string()) return refuse("it has no private_key");
  auto jwt = keycheck::rs256_jwt(*email->as_string(), google_oauth::kScope, token_url, *pem->as_string(), now);
  // The two reasons are told apart by the error's wording alone. If that text changes in keycheck,
  // a signing failure will be reported as an unreadable key.
  if (!jwt) return refuse(jwt.error().display() == "could not sign the token" ? "signing failed"
                                                                              : "its private key is unreadable");
  return jwt;
}

// A 401, or "invalid_grant" anywhere in the body, is reported as an expired key along with the
// page for making a new one. The service's own text is left out in that case. Other answers are
// quoted up to 500 characters, with invalid UTF-8 replaced and known secrets masked.
Error token_failure(uint16_t status, std::string_view body, const runner::Redactor& masker) {
  if (status == 401 || body.find("invalid_grant") != std::string_view::npos)
    return message(fmt::format("This key has expired: make a new one at {} (or sign in with Google again in Accounts).",
                               expiry::life("chrome:refresh_token")->page.value_or("")));
  return message(masker.apply(fmt::format("Google sign-in failed ({}): {}", status,
                                          text::trim_unicode(text::first_chars(text::from_utf8_lossy(body), 500)))));
}

// Gets a token in one of two ways, a service account assertion or an OAuth refresh token, which
// differ only in the form they post. The secrets are added to the caller's masker before the
// request goes out, so that an error quoting them can be masked.
Result<std::string> access_token(http::Client& client, const Urls& urls, const PublishInput& input,
                                 secrets::Secrets& secrets, runner::Redactor& masker, const runner::CancelToken* stop) {
  const auto& config = input.config;
  const std::string account = PL_TRY(common::account_for(config, kServiceAccount));
  auto stored = PL_TRY(secrets.get(account));
  std::vector<std::pair<std::string, std::string>> form;
  // A stored value of nothing but white space counts as absent and leads to the OAuth keys.
  if (stored && !text::trim_unicode(*stored).empty()) {
    if (auto key = json::parse_value(*stored))
      if (const Value* pem = key->find("private_key"); pem && pem->as_string())
        for (std::string_view rest = *pem->as_string(); !rest.empty();) {
          const size_t nl = rest.find('\n');
          const auto line = text::trim_unicode(rest.substr(0, nl));
          // The last line may have no newline after it; emptying rest then ends the loop.
          rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
          if (line.size() > 16 && !line.starts_with("-----")) masker.add(std::string(line));
        }
    const int64_t now = clock::unix_seconds();
    // A clock set before 1970 gives a negative time, which would turn into a huge number when cast
    // to unsigned, so it is held at zero.
    const std::string assertion = PL_TRY(service_account_jwt(*stored, urls.token, now < 0 ? 0 : static_cast<uint64_t>(now)));
    // The assertion can be exchanged for a token until it expires, so it is masked like a stored
    // key.
    masker.add(assertion);
    form = {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}};
  } else {
    const std::string id = PL_TRY(common::secret_for(secrets, config, "chrome:client_id"));
    const std::string secret = PL_TRY(common::secret_for(secrets, config, "chrome:client_secret"));
    const std::string refresh = PL_TRY(common::secret_for(secrets, config, "chrome:refresh_token"));
    for (const auto& v : {id, secret, refresh}) masker.add(v);
    form = {{"client_id", id}, {"client_secret", secret}, {"refresh_token", refresh}, {"grant_type", "refresh_token"}};
  }
  http::Request request;
  request.method = http::Method::post;
  request.url = urls.token;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = http::form_body(form);
  request.carries_secret = true;
  auto sent = client.send(request, stop);
  if (!sent) return std::unexpected(common::http_err("Google sign-in", request, sent.error(), masker));
  // When reading the body failed, the error is built from the status alone.
  if (sent->status < 200 || sent->status > 299)
    return std::unexpected(token_failure(sent->status, sent->body_failure ? "" : sent->body.value_or(""), masker));
  auto answer = json::parse_value(sent->body.value_or(""));
  if (!answer) return std::unexpected(common::http_err("Google sign-in", request, not_json(), masker));
  const Value* token = answer->find("access_token");
  if (!token || !token->as_string()) return std::unexpected(message("Google sign-in returned no access token"));
  // Has to happen before the token is returned, as execute() uses the same masker for every later
  // request.
  masker.add(*token->as_string());
  return *token->as_string();
}

Result<json::Value> get_json(http::Client& client, std::string_view url, std::string_view token, std::string_view what,
                             const runner::Redactor& masker, const runner::CancelToken* stop) {
  http::Request request;
  request.url = std::string(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.carries_secret = true;
  return common::send_json(client, request, what, masker, stop);
}

// Collects the versions from both the published and the submitted revision, so one still in review
// counts as present. With 1.1.0 live and 1.2.0 in review the result holds both. Missing parts are
// skipped, so a new item without revisions gives an empty list, and the same version may appear
// twice.
std::vector<std::string> versions_in(const json::Value& status) {
  std::vector<std::string> out;
  for (std::string_view key : {"publishedItemRevisionStatus", "submittedItemRevisionStatus"}) {
    const Value* channels = status.at_path({key, "distributionChannels"});
    if (!channels || !channels->as_array()) continue;
    for (const Value& c : *channels->as_array())
      if (const Value* v = c.find("crxVersion"); v && v->as_string()) out.push_back(*v->as_string());
  }
  return out;
}

// Needs no secrets and makes no requests. It fails on the same missing settings or missing ZIP as
// execute(), so such problems show up before approval. The steps have to be kept in line with the
// order of requests there.
Result<approvals::Plan> ChromeWebStore::plan(const PublishInput& input) const {
  const Urls u = PL_TRY(urls(input));
  const model::Artifact* zip = PL_TRY(zip_of(input));
  approvals::Plan plan;
  auto step = [&](std::string description, std::string request) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), std::nullopt, std::move(request), std::nullopt});
  };
  step("Get an access token from Google with the stored sign in (refresh token or service account key)",
       fmt::format("POST {} (stored keys: ••••)", u.token));
  step(fmt::format("Check whether {} is already published or in review", input.version), fmt::format("GET {}", u.status));
  step(fmt::format("Upload {} ({})", common::file_name(zip->path), common::size(zip->size)),
       fmt::format("POST {}", u.upload));
  // Shows the actual body, so whoever approves can see a staged publish or a rollout percentage.
  step("Submit the new package for review and publishing",
       fmt::format("POST {} {}", u.publish, json::to_compact(publish_body(input))));
  plan.title = fmt::format("Submit {} {} to the Chrome Web Store", input.product.name, input.version);
  plan.destination = input.config.label;
  plan.files = {common::p(zip->path)};
  plan.irreversible = true;
  plan.notes = {"Google reviews every submission; it goes live after the review passes."};
  return plan;
}

Result<PublishResult> ChromeWebStore::execute(const PublishInput& input, secrets::Secrets& secrets,
                                              jobs::JobCtx& job) const {
  // Starts empty and masks nothing until access_token() has filled it.
  runner::Redactor masker;
  const runner::CancelToken* stop = &job.token();
  // Everything that depends only on the input is settled first, so a wrong setting fails before
  // the archive is opened or a secret is read.
  const Urls u = PL_TRY(urls(input));
  const model::Artifact* zip = PL_TRY(zip_of(input));
  const std::string item = PL_TRY(item_id(input));
  PublishResult result;
  result.url = listing(item);
  result.remote_id = item;

  PL_TRY(check_zip_version(input.config, zip->path, input.version));
  auto client = PL_TRY(common::http());
  job.info(fmt::format("POST {}", u.token));
  const std::string token = PL_TRY(access_token(client, u, input, secrets, masker, stop));
  job.info(fmt::format("GET {}", u.status));
  const Value status = PL_TRY(get_json(client, u.status, token, "Chrome Web Store status", masker, stop));
  const auto held = versions_in(status);
  // Finding the version already there is a success, not an error: running the same release again
  // returns the listing without a second upload.
  if (std::find(held.begin(), held.end(), input.version) != held.end()) {
    job.info(fmt::format("{} is already published or in review.", input.version));
    result.already_published = true;
    return result;
  }

  job.info(fmt::format("POST {} ({})", u.upload, common::size(zip->size)));
  http::Request upload;
  upload.url = u.upload;
  upload.headers.emplace_back("Content-Type", "application/zip");
  upload.body = PL_TRY(fsx::read_all(zip->path));
  const Value answer = PL_TRY(post_json(client, std::move(upload), token, "Chrome Web Store upload", masker, stop));
  std::string state = text_at(answer, "uploadState");
  // Only an upload the store handles in the background enters this loop. The first state comes
  // from "uploadState" in the upload's answer, later ones from "lastAsyncUploadState" in the
  // item's status. Any other state, including an empty one, ends the loop and is judged below.
  for (unsigned polls = 0; state == "IN_PROGRESS";) {
    // The count is checked before the pause, so there are at most 60 status requests; the 61st
    // round returns the error without waiting again.
    if (++polls > kUploadPolls)
      return std::unexpected(message("the Chrome Web Store is still processing the upload; try again later"));
    PL_TRY(common::pause(job, common::poll_delay(input.config, 5)));
    const Value now = PL_TRY(get_json(client, u.status, token, "Chrome Web Store status", masker, stop));
    state = text_at(now, "lastAsyncUploadState");
    job.info(fmt::format("Upload: {}", state));
  }
  if (state != "SUCCEEDED")
    return std::unexpected(message(masker.apply(
        fmt::format("the Chrome Web Store rejected the upload ({}): {}", state, json::to_compact(answer)))));
  // A second check, on the version the store itself read from the package. It applies only if the
  // upload's answer names one, and it runs before the submission, so a mismatch is never sent to
  // review.
  if (const Value* crx = answer.find("crxVersion"); crx && crx->as_string() && *crx->as_string() != input.version)
    return std::unexpected(message(fmt::format(
        "the uploaded ZIP is version {}, not {}; bump manifest.json and package again", *crx->as_string(), input.version)));

  job.info(fmt::format("POST {}", u.publish));
  // Built here instead of through post_json(), because a failure at this point needs its own
  // message, and an answer that is not JSON must not count as one.
  http::Request publish;
  publish.method = http::Method::post;
  publish.url = u.publish;
  publish.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  publish.body = json::to_compact(publish_body(input));
  publish.carries_secret = true;
  auto sent = client.send(publish, stop);
  // A connection failure and a refusing status are brought into one result, so the block below
  // handles both.
  auto checked = sent ? common::check_status(std::move(*sent), "Chrome Web Store publish", masker)
                      : Result<http::Answer>(std::unexpected(
                            common::http_err("Chrome Web Store publish", publish, sent.error(), masker)));
  if (!checked) {
    // The reason is placed in the middle of a sentence that adds its own full stop, so "Quota
    // exceeded." is shortened to "Quota exceeded" first.
    std::string why(text::trim_unicode(checked.error().display()));
    while (why.ends_with('.')) why.pop_back();
    return std::unexpected(message(fmt::format(
        "Uploaded as a draft but not submitted for review: {}. Open the Developer Dashboard to submit it, or publish "
        "again.",
        why)));
  }
  // By now the store has accepted the request, so an unreadable answer or one without a state only
  // leaves this default word in the log.
  std::string submitted = "submitted";
  if (auto parsed = json::parse_value(checked->body.value_or("")))
    if (const Value* s = parsed->find("state"); s && s->as_string()) submitted = *s->as_string();
  job.info(fmt::format("Submission state: {}", submitted));
  result.manual_steps = {
      "Wait for the Chrome Web Store review; the Developer Dashboard shows the status and Google emails you."};
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* ChromeWebStore::rollback_recipe() const {
  // Static, so the returned pointer stays valid after the call. The names in braces are literal
  // text here; nothing in this method fills them in.
  static const release::rollback::Recipe recipe{
      .description = "{label} cannot go back to an older version. Publish the code of {target} again as {next}."};
  return &recipe;
}

}  // namespace pl::publish::chrome
