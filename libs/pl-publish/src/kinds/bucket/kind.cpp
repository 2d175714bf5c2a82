/*
 * Describes, plans and carries out the upload of a product's files to an S3 compatible bucket, and
 * supplies the recipe for rolling back its update feed. The plan and the upload resolve the same
 * place and build the same ordered key list, with SHA256SUMS slotted in ahead of the feeds, so the
 * approved steps match what is sent. That order matters: a feed must not point people at files
 * that have not arrived. The plan works without secrets; the upload reads them, opens a session,
 * asks for each object first and sends what is missing or different. Files already sent stay in
 * place after a failure, and a later run can skip them.
 */
#include "pl/publish/kinds/bucket_dest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/host.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/bucket.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/secrets.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::bucket {

namespace {

namespace fs = std::filesystem;

// Positions in the requirements list of Bucket::info, counted from 0: bucket, provider, endpoint,
// region. Bucket::requirements changes rows by these numbers, so they must move together with the
// list.
constexpr size_t kEndpointRow = 2;
constexpr size_t kRegionRow = 3;

bool is_feed(const model::Artifact& artifact) { return artifact.kind == "feed"; }

// The folder's display form: "s3://{bucket}/" and the prefix with a slash.
std::string folder_display(const Place& place) {
  return display(place.bucket, place.prefix.empty() ? std::string() : place.prefix + "/");
}

// The problem that keeps a file out of a bucket, checked before anything is planned.
Status check_file(const model::DestinationConfig& config, const model::Artifact& artifact) {
  // A path that does not exist passes this check, because is_directory is then false. The upload
  // tests for a regular file again just before sending.
  const std::string name = common::file_name(artifact.path);
  std::error_code ec;
  if (fs::is_directory(artifact.path, ec)) {
    // A website folder gets its own advice, since packaging it as a zip would not make it a
    // working site.
    if (artifact.platform == model::Platform::web)
      return std::unexpected(msg(fmt::format(
          "{}: {} is a website, and a bucket holds files, not a site. Send it to a site host instead (Netlify, "
          "Vercel, Cloudflare or your own server).",
          config.label, name)));
    return std::unexpected(msg(fmt::format(
        "{}: {} is a folder, and a bucket holds files. Package it first (a zip or a dmg).", config.label, name)));
  }
  // A file of exactly the limit still passes. The size compared is the one recorded with the
  // artifact, not one read from disk.
  if (artifact.size > kMaxUpload)
    return std::unexpected(msg(fmt::format("{}: {} is {}, and one upload to a bucket takes at most 5 GB.",
                                           config.label, name, common::size(artifact.size))));
  return {};
}

// A feed's address: its public one, or its place in the bucket without one.
std::string feed_address(const PublishInput& input, const Place& place, const model::Artifact& feed) {
  // Feeds sit directly in the prefix folder, not in a version folder: prefix "app" and feed
  // "x.json" give the key "app/x.json". The name comes from feed_name, which can differ from the
  // file's own name for a prerelease.
  const std::string name = feed_name(input, common::file_name(feed.path));
  if (auto url = feed_url(input.config, name)) return *url;
  return display(place.bucket, place.prefix.empty() ? name : place.prefix + "/" + name);
}

constexpr std::string_view kSums = "SHA256SUMS";

// The SHA256SUMS that goes into the version folder beside its files.
Result<std::optional<std::string>> sums_of(const PublishInput& input) {
  // Feeds are left out because they live outside the version folder that the sums describe.
  std::vector<model::Artifact> files;
  for (const auto& a : input.artifacts)
    if (!is_feed(a)) files.push_back(a);
  return common::sums_beside(files);
}

// The keys in upload order with the SHA256SUMS (at `sums`) after the files
// and before the feeds.
std::vector<std::pair<std::string, model::Artifact>> with_sums(const Place& place, const PublishInput& input,
                                                               const model::Artifact& sums) {
  // The sums are inserted before the first feed: a.dmg, b.zip, feed becomes a.dmg, b.zip,
  // SHA256SUMS, feed. Without a feed the search returns the end and the sums go last.
  auto keys = file_keys(place, input);
  auto at = std::find_if(keys.begin(), keys.end(), [](const auto& k) { return is_feed(k.second); });
  keys.insert(at, {place.file_key(input.version, std::string(kSums)), sums});
  return keys;
}

}  // namespace

DestinationInfo Bucket::info() const {
  using model::Platform;
  using R = Requirement;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "S3 compatible bucket";
  d.platforms = {Platform::mac_o_s, Platform::windows, Platform::linux, Platform::web, Platform::cli};
  d.automation = Automation::full;
  // The order of these rows is part of the code: kEndpointRow and kRegionRow pick the third and
  // fourth by position.
  d.requirements = {
      R::setting("bucket", "Bucket", "The bucket name, e.g. my-app-downloads. Put a folder in Folder, not here."),
      R::setting("provider", "Service",
                 "aws, r2, b2, spaces or custom (MinIO or any S3 address). aws when empty, custom when an endpoint is "
                 "set.",
                 true),
      R::setting("endpoint", "Endpoint", std::string(kEndpointHelp), true),
      R::setting("region", "Region", "aws, b2 and spaces: e.g. us-east-1, us-west-004, nyc3. r2 uses auto.", true),
      R::setting("prefix", "Folder",
                 "Files go to <folder>/<version>/ and update feeds to <folder>/. The top of the bucket when empty.",
                 true),
      R::setting("public_url", "Public address", std::string(kPublicUrlHelp), true),
      R::secret(std::string(kAccessKeyId), "Access key ID",
                "Write access to this bucket (s3:PutObject). Add s3:GetObject and s3:ListBucket to skip files already "
                "there."),
      R::secret(std::string(kSecretAccessKey), "Secret access key",
                fmt::format("Shown once when the key is made. It stays in the {}.", model::keychain())),
      R::secret(std::string(kSessionToken), "Session token",
                "Only for temporary keys (STS or SSO). Leave empty for a normal access key.", true),
  };
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.reads = {"bucket", "endpoint", "prefix", "provider", "public_url", "region"};
  d.shareable = {"bucket", "provider", "endpoint", "region", "prefix", "public_url"};
  d.remote_paths = {"prefix"};
  d.services = {{"s3", "Bucket"}};
  // The braces list the secrets this check belongs to. The unary plus turns the lambda into a
  // plain function pointer, which works only while it captures nothing.
  d.key_checks.push_back({{std::string(kAccessKeyId), std::string(kSecretAccessKey), std::string(kSessionToken)}, +[](Context& ctx, const keycheck::Endpoints& /*endpoints*/, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::bucket_check(ctx, account, profile);
                          }});
  return d;
}

std::vector<Requirement> Bucket::requirements(const model::DestinationConfig& config) const {
  // Starts from the general list, where endpoint and region are optional, and makes them required
  // where the chosen service cannot do without.
  std::vector<Requirement> out = info().requirements;
  // A service the settings do not name counts as Amazon S3 here; the plan says what is wrong.
  const Provider service = provider(config).value_or(Provider::aws);
  if (service == Provider::r2 || service == Provider::custom) out[kEndpointRow].optional = false;
  // For aws a custom endpoint lifts the need for a region; b2 and spaces need one either way.
  if ((service == Provider::aws && !common::opt(config, "endpoint")) || service == Provider::b2 ||
      service == Provider::spaces)
    out[kRegionRow].optional = false;
  return out;
}

// Takes no secrets and sends nothing: it checks the files and words the steps that execute would
// take.
Result<approvals::Plan> Bucket::plan(const PublishInput& input) const {
  const Place place = PL_TRY(bucket::place(input.config));
  auto keys = file_keys(place, input);
  // Runs before the sums are added, since that entry has no file on disk at this point.
  for (const auto& [key, artifact] : keys) PL_TRY(check_file(input.config, artifact));
  if (const auto sums = PL_TRY(sums_of(input))) {
    // Stands in for the sums file so that its step can show a name and a size. The real file is
    // written during the upload.
    model::Artifact shown;
    shown.path = std::string(kSums);
    shown.size = sums->size();
    keys = with_sums(place, input, shown);
  }
  const std::string base = place.origin + place.path;

  approvals::Plan plan;
  plan.title = fmt::format("Upload {} {} to the bucket {}", input.product.name, input.version, place.bucket);
  plan.destination = input.config.label;
  // Lists the artifacts as given. SHA256SUMS is not among them and shows up as a step alone.
  for (const auto& artifact : input.artifacts) plan.files.push_back(common::p(artifact.path));
  plan.irreversible = true;
  const auto step = [&](std::string description, std::string request) {
    approvals::PlanStep s;
    s.description = std::move(description);
    s.request = std::move(request);
    plan.steps.push_back(std::move(s));
  };
  // One step covers the lookups for all files, with <key> as the placeholder and a mask where the
  // stored key would be.
  step(fmt::format("Look in {} for files that are already there with the same content (they are not sent again)",
                   folder_display(place)),
       fmt::format("HEAD {}/<key> (signed with your stored key: {})", base, runner::kMask));
  bool any_feed = false;
  std::vector<std::string> channel_feeds;
  for (const auto& [key, artifact] : keys) {
    const bool feed = is_feed(artifact);
    any_feed = any_feed || feed;
    const std::string name = common::file_name(artifact.path);
    step(fmt::format("{} {} ({}) to {}", feed ? "Upload the update feed" : "Upload", name,
                     common::size(artifact.size), display(place.bucket, key)),
         fmt::format("PUT {}/{}", base, key));
    // A changed name means the feed goes to a separate prerelease address. These addresses are
    // collected for the note that tells beta testers where to point their app.
    if (feed && feed_name(input, name) != name) channel_feeds.push_back(feed_address(input, place, artifact));
  }

  plan.notes.push_back(common::goes_to("The bucket access key", place.host));
  plan.notes.push_back(fmt::format(
      "{} at {}. The request is signed on {} with the keys kept in {}; the secret key is never sent.",
      service_name(place.provider), place.origin, model::this_computer(), secrets::Secrets::kept_in()));
  if (any_feed)
    plan.notes.emplace_back("The update feed goes last, so people are never pointed at files that are not there yet.");
  plan.notes.emplace_back(
      "A file with the same name and other content replaces the old one. Nothing in the bucket is deleted.");
  // The version is passed where a feed name usually goes, because the version folder sits beside
  // the feeds. The result is the public address of that folder, or nothing without a public
  // address.
  if (auto folder = feed_url(input.config, input.version))
    plan.notes.push_back(fmt::format("People download from {}/<file>.", *folder));
  else
    plan.notes.emplace_back(
        "No public address is set, so Portlark cannot write an update feed for this bucket. Add one in the "
        "destination settings.");
  if (!channel_feeds.empty()) {
    std::string joined;
    // Joins the addresses for the sentence below: one stands alone, two read "A or B".
    for (const auto& address : channel_feeds) joined += (joined.empty() ? "" : " or ") + address;
    plan.notes.push_back(fmt::format(
        "{} is a prerelease, so its update feed goes to its own address and the feed stable installs read is left "
        "as it is. Beta testers point their app at {}.",
        input.version, joined));
  }
  return plan;
}

// Goes through the keys in order and stops at the first error. Objects sent before it are not
// taken back, and the digest comparison lets a repeated run pass over those that match.
Result<PublishResult> Bucket::execute(const PublishInput& input, secrets::Secrets& secrets,
                                      jobs::JobCtx& job) const {
  const Place place = PL_TRY(bucket::place(input.config));
  Account account = PL_TRY(keys_for(input.config, secrets));
  // The account is moved into the session here, so it must not be used afterwards.
  Session session = PL_TRY(Session::open(place, std::move(account), common::command_limit(input.config)));
  auto keys = file_keys(place, input);
  // The version folder's SHA256SUMS goes up beside its files, from a private file.
  std::optional<common::SecretDir> sums_dir;
  if (const auto sums = PL_TRY(sums_of(input))) {
    // The folder is held outside this block on purpose. SecretDir removes its folder when it goes
    // out of scope, and the loop further down still has to read the file.
    sums_dir = PL_TRY(common::SecretDir::create());
    model::Artifact file;
    file.path = PL_TRY(sums_dir->write(std::string(kSums), *sums));
    // Any kind other than "feed" works here; it makes the loop treat the sums as an ordinary file.
    file.kind = "checksums";
    file.size = sums->size();
    keys = with_sums(place, input, file);
  }
  // Also ensures that the zero count at the end means everything was already there, not that there
  // was nothing to do.
  if (keys.empty())
    return std::unexpected(
        msg(fmt::format("{}: no files to upload. Package {} first.", input.config.label, input.product.name)));

  uint64_t sent = 0;
  uint64_t there = 0;
  for (const auto& [key, artifact] : keys) {
    const std::string shown = display(place.bucket, key);
    // Checked before each file, so a cancel takes effect between files.
    if (job.token().is_cancelled())
      return std::unexpected(
          msg("Stopped. Files sent before this point stay in the bucket; the update feed was not touched."));
    std::error_code ec;
    if (!fs::is_regular_file(artifact.path, ec))
      return std::unexpected(msg(fmt::format("{} is not a file, and a bucket holds files. Package it first.",
                                             common::p(artifact.path))));
    // A recorded hash is trusted as it is and saves reading the file; otherwise the file is hashed
    // now. Lowercasing makes "AB12" and "ab12" compare as equal.
    std::string digest = artifact.sha256 ? *artifact.sha256 : PL_TRY(package::checksum::sha256_file(artifact.path));
    digest = text::to_ascii_lower(digest);
    // The size is read from disk now, because it is compared with the object and passed to the
    // upload.
    const uint64_t size = fs::file_size(artifact.path, ec);
    if (ec) return std::unexpected(io_error(ec.value()));

    const Object object = PL_TRY(session.head(key));
    if (object.present) {
      // The digests must match, and the lengths too if the service reported one. With equal
      // digests but a length of 900 against 1000 the file is sent again; with no length the digest
      // decides alone.
      if (object.digest == digest && (!object.length || *object.length == size)) {
        job.info(fmt::format("{} is already there with the same content.", shown));
        ++there;
        continue;
      }
      job.info(fmt::format("{} is there with other content; replacing it.", shown));
    }
    job.info(fmt::format("Uploading {} ({})", shown, common::size(size)));
    PL_TRY(session.put_file(key, artifact.path, size, digest, is_feed(artifact)));
    ++sent;
  }
  job.info(fmt::format("{} sent, {} already there.", text::count(sent, "file"), there));

  PublishResult result;
  // The first feed's public address becomes the result's link. Without a feed the link falls back
  // to the version folder, and without a public address it stays empty.
  for (const auto& [key, artifact] : keys)
    if (is_feed(artifact)) {
      result.url = feed_url(input.config, feed_name(input, common::file_name(artifact.path)));
      break;
    }
  if (!result.url) result.url = feed_url(input.config, input.version);
  // With prefix "app" and version 1.2.0 this names "app/1.2.0" in the bucket; without a prefix it
  // is just "1.2.0".
  result.remote_id =
      display(place.bucket, place.prefix.empty() ? input.version : place.prefix + "/" + input.version);
  // True when each file, SHA256SUMS included, was found with the same content. A single upload
  // makes it false.
  result.already_published = sent == 0;
  return result;
}

// The access key ID and the secret key must both be found, while the session token may be absent,
// as it is for normal keys. The token is looked up under the same profile as the destination's
// settings.
Result<Account> keys_for(const model::DestinationConfig& config, secrets::Secrets& secrets) {
  const auto profile = PL_TRY(common::profile(config));
  const auto token = PL_TRY(secrets.get(secrets::with_profile(kSessionToken, profile)));
  const std::string id = PL_TRY(common::secret_for(secrets, config, kAccessKeyId));
  const std::string secret = PL_TRY(common::secret_for(secrets, config, kSecretAccessKey));
  // A view into the token above, so that variable has to live until with_token has been called.
  std::optional<std::string_view> token_text;
  if (token) token_text = *token;
  return Account::with_token(Account::create(id, secret), token_text);
}

std::unique_ptr<Destination> make() { return std::make_unique<Bucket>(); }

// ---- Rollback ----

namespace {

// Strips the slashes at both ends and keeps those inside: "/app/mac//" becomes "app/mac", and
// "///" becomes empty. The rollback recipe shapes the prefix with it so that "{bucket}/{prefix}"
// gets no doubled slash.
std::string without_slashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Only a bucket with a public address can serve the feed it would hold.
bool Bucket::serves_update_feed(const model::DestinationConfig& config) const {
  return public_url(config).has_value();
}

// The recipe is a static built on the first call, so the returned pointer stays valid after the
// call and callers must not delete it.
const release::rollback::Recipe* Bucket::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .reads = {{"bucket", {"bucket"}},
                {.name = "prefix", .keys = {"prefix"}, .shape = without_slashes},
                {.name = "place", .otherwise = {"{bucket}/{prefix}", "{bucket}", "the bucket"}}},
      .description = "Upload the update feed rebuilt with {target} as the newest version to {place} ({label}). The "
                     "files of {target} are still in its version folder; only the feed decides what people are "
                     "offered.",
      .feed_only = true};
  return &recipe;
}

}  // namespace pl::publish::bucket
