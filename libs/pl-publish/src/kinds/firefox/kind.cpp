#include "pl/publish/kinds/firefox.hpp"

#include <fmt/format.h>

#include <system_error>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/codec.hpp"
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/settings.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/durable.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::firefox {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHost = "addons.mozilla.org";
constexpr std::string_view kShownFolder = "<temporary folder>";
constexpr std::string_view kSummaryPlaceholder = "Say in one or two sentences what this extension does.";

Error message(std::string text) { return Error(error::Message{std::move(text)}); }

bool has_manifest(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "manifest.json", ec);
}

std::string amo_base() { return http::base("amo"); }

std::string listing(const PublishInput& input) {
  if (auto id = common::opt(input.config, "addon_id"))
    if (auto part = http::path_segment(*id)) return fmt::format("{}/firefox/addon/{}/", amo_base(), *part);
  return amo_base() + "/developers/addons";
}

PublishResult already(const PublishInput& input) {
  PublishResult r;
  r.url = listing(input);
  r.remote_id = input.version;
  r.already_published = true;
  return r;
}

// The unpacked tree holds only the extension's own files: no link leads out.
Status links_stay_inside(const fs::path& root, std::string_view zip_name) {
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return std::unexpected(message(fmt::format("cannot read {}: {}", common::p(root), ec.message())));
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::weakly_canonical(it->path().parent_path() / fs::read_symlink(it->path(), ec), ec);
    const auto rel = target.lexically_relative(top);
    if (ec || rel.empty() || *rel.begin() == "..")
      return std::unexpected(message(fmt::format(
          "{} holds a symbolic link that leads outside it ({}); package the extension again.", zip_name,
          common::p(it->path().lexically_relative(root)))));
  }
  if (ec) return std::unexpected(message(fmt::format("cannot read {}: {}", common::p(root), ec.message())));
  return {};
}

// The unpacked folder that holds manifest.json: the top, else its one such sub-folder.
Result<fs::path> unpacked_root(const fs::path& dir, std::string_view zip_name) {
  if (has_manifest(dir)) return dir;
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec) && has_manifest(entry.path())) found.push_back(entry.path());
  if (ec || found.size() != 1)
    return std::unexpected(message(fmt::format("{} has no manifest.json; package the extension again", zip_name)));
  return found.front();
}

}  // namespace

DestinationInfo Firefox::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Firefox Add-ons";
  d.platforms = {model::Platform::browser_extension};
  d.automation = Automation::full;
  d.docs_url = std::string(hosts::kWebExtSignDocs);
  d.requirements = {
      Requirement::tool("web-ext", "web-ext", tools::install_hint("web-ext")),
      Requirement(RequirementKind::secret, "amo:issuer", "AMO JWT issuer",
                  "Generate new credentials. A new pair replaces the old one."),
      Requirement(RequirementKind::secret, "amo:secret", "AMO JWT secret", "Shown next to the issuer."),
      Requirement(RequirementKind::setting, "addon_id", "Add-on id or slug", "Lets Portlark see versions already listed"),
  };
  d.requirements.back().optional = true;
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("amo_channel", "Listing", "listed (public on addons.mozilla.org, reviewed by Mozilla) or unlisted (signed file only). " "listed when empty."),
      Requirement::setting("amo_metadata", "Metadata file", "A JSON file with the name, summary, categories and license. Needed for the first listed version " "of a new add-on."),
      Requirement::setting("source_dir", "Built folder", "The folder with manifest.json when it is not the packaged file. Taken from the build when empty."),
  };
  d.reads = {"addon_id", "amo_channel", "amo_metadata", "api_base", "source_dir"};
  d.shareable = {"addon_id", "amo_channel", "amo_metadata", "source_dir"};
  d.services = {{"amo", "Firefox Add-ons"}};
  d.lives = {{"amo:secret", "Firefox Add-ons", std::nullopt, "https://addons.mozilla.org/developers/addon/api/key/", nullptr, 15}};
  d.key_checks.push_back({{"amo:issuer", "amo:secret"}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::amo_check(ctx, endpoints, profile);
                          }});
  d.check_prefixes = {"ext."};
  // Firefox cannot sign an add-on without its id.
  d.blocking_warning = "ext.gecko-id";
  return d;
}

std::vector<Requirement> Firefox::requirements(const model::DestinationConfig& config) const {
  auto out = info().requirements;
  PublishInput probe;
  probe.config = config;
  if (amo_channel(probe) == "listed" && !common::opt(config, "addon_id"))
    if (auto metadata = settings::declared(kKind, "amo_metadata")) {
      metadata->optional = false;
      metadata->more = false;
      metadata->help =
          "The first listed version creates the listing, and AMO wants its text. Use \"Make a metadata file\", fill "
          "it in, and name it here. Not needed once the add-on exists: set Add-on id instead.";
      out.push_back(std::move(*metadata));
    }
  return out;
}

std::unique_ptr<Destination> make() { return std::make_unique<Firefox>(); }

Result<fs::path> make_metadata_file(const fs::path& folder, std::string_view name,
                                    const std::optional<std::string>& summary) {
  const fs::path path = folder / kMetadataFile;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return path;
  const std::string said = summary && !text::trim_unicode(*summary).empty() ? *summary : std::string(kSummaryPlaceholder);
  auto one = [](std::string_view key, json::Value v) { return common::object_in_order({{std::string(key), std::move(v)}}); };
  const json::Value doc = common::object_in_order({
      {"name", one("en-US", json::Value(name))},
      {"summary", one("en-US", json::Value(said))},
      {"categories", one("firefox", json::Value::array({json::Value("other")}))},
      {"version", one("license", json::Value("all-rights-reserved"))},
  });
  PL_TRY(store::write_atomic(path, json::to_pretty(doc) + "\n"));
  return path;
}

std::string amo_channel(const PublishInput& input) {
  return common::opt(input.config, "amo_channel") == "unlisted" ? "unlisted" : "listed";
}

Result<Source> source(const PublishInput& input) {
  for (const auto& a : input.artifacts)
    if (a.kind == "zip" || a.path.extension() == ".zip") return Source{a.path, true};
  for (const auto& a : input.artifacts) {
    std::error_code ec;
    if (fs::is_directory(a.path, ec) && has_manifest(a.path)) return Source{a.path, false};
  }
  return std::unexpected(message(fmt::format(
      "{}: no built extension to upload (a packaged ZIP or a built folder with a manifest.json); build or package it "
      "first. The project folder is not uploaded, it holds your dev files",
      input.config.label)));
}

Result<std::string> version_url(const PublishInput& input, std::string_view id) {
  const std::string tag = input.version.find('.') != std::string::npos ? input.version : "v" + input.version;
  std::string base = PL_TRY(common::test_base(input.config, "api_base")).value_or(amo_base());
  while (base.ends_with('/')) base.pop_back();
  return fmt::format("{}/api/v5/addons/addon/{}/versions/{}/", base,
                     PL_TRY(common::segment(input.config.label, "addon_id", id)), tag);
}

model::CommandSpec unpack_cmd(const model::DestinationConfig& config, const fs::path& zip, std::string_view dest) {
  if (tools::find("ditto")) return model::CommandSpec("ditto", {"-x", "-k", common::p(zip), std::string(dest)});
  return model::CommandSpec(common::tool(config, "unzip"), {"-q", "-o", common::p(zip), "-d", std::string(dest)});
}

model::CommandSpec sign_cmd(const PublishInput& input, std::string_view source_dir) {
  const std::string channel = amo_channel(input);
  std::vector<std::string> args = {"sign", "--no-input", "--source-dir", std::string(source_dir), "--artifacts-dir",
                                   common::p(input.product.root / "web-ext-artifacts"), "--channel", channel};
  if (channel == "listed") args.insert(args.end(), {"--approval-timeout", "0"});
  if (auto metadata = common::opt(input.config, "amo_metadata")) {
    args.emplace_back("--amo-metadata");
    args.push_back(common::p(input.product.root / *metadata));
  }
  return model::CommandSpec(common::tool(input.config, "web-ext"), std::move(args));
}

Result<approvals::Plan> Firefox::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const Source src = PL_TRY(source(input));
  const auto metadata = common::opt(input.config, "amo_metadata");
  std::error_code ec;
  if (metadata && !fs::is_regular_file(input.product.root / *metadata, ec))
    return std::unexpected(message(fmt::format(
        "{}: the metadata file {} does not exist in {}. Use \"Make a metadata file\" in the destination's setup, or "
        "fix the path",
        input.config.label, *metadata, common::p(input.product.root))));
  const std::string channel = amo_channel(input);
  approvals::Plan plan;
  if (auto id = common::opt(input.config, "addon_id"))
    plan.steps.push_back(approvals::PlanStep{fmt::format("Check whether {} is already on AMO", input.version),
                                             std::nullopt, "GET " + PL_TRY(version_url(input, *id)), std::nullopt});
  if (src.zip)
    plan.steps.push_back(approvals::PlanStep{
        fmt::format("Unpack {} into a private temporary folder, removed afterwards", common::file_name(src.path)),
        unpack_cmd(input.config, src.path, kShownFolder), std::nullopt, std::nullopt});
  const auto sign = sign_cmd(input, src.zip ? std::string(kShownFolder) : common::p(src.path));
  plan.steps.push_back(approvals::PlanStep{
      fmt::format("Upload the built extension to {} ({} channel) for signing", kHost, channel),
      common::masked(sign, {"WEB_EXT_API_KEY", "WEB_EXT_API_SECRET"}), std::nullopt, std::nullopt});
  plan.title = fmt::format("Submit {} {} to Firefox Add-ons", input.product.name, input.version);
  plan.destination = input.config.label;
  if (src.zip) plan.files = {common::p(src.path)};
  plan.irreversible = true;
  plan.notes.emplace_back("AMO never accepts the same version twice. Listed versions go live after Mozilla's review.");
  if (channel == "listed") {
    plan.notes.emplace_back(
        "A listed version is only sent for review: Portlark does not wait for Mozilla (--approval-timeout 0), and the "
        "result says \"sent for review\", not published.");
    if (metadata)
      plan.notes.push_back(
          fmt::format("The listing text comes from {}; AMO needs it for the first version of an add-on.", *metadata));
    else
      plan.notes.emplace_back(
          "No metadata file is set. That is fine for a new version of an add-on that is already on AMO, but the first "
          "listed version needs one (name, summary, categories, license).");
  }
  return plan;
}

Result<PublishResult> Firefox::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  const std::string issuer = PL_TRY(common::secret_for(secrets, input.config, "amo:issuer"));
  const std::string secret = PL_TRY(common::secret_for(secrets, input.config, "amo:secret"));
  const std::string channel = amo_channel(input);

  if (auto id = common::opt(input.config, "addon_id")) {
    const std::string url = PL_TRY(version_url(input, *id));
    job.info(fmt::format("GET {}", url));
    auto client = PL_TRY(common::http());
    http::Request request;
    request.url = url;
    auto sent = client.send(request, &job.token());
    if (!sent) {
      if (sent.error().kind == http::Failure::Kind::cancelled) return std::unexpected(message("stopped"));
      return std::unexpected(message(fmt::format(
          "could not ask {} whether this version is there ({}). Check your connection and try again", kHost,
          common::failure_text(request, sent.error()))));
    }
    if (sent->status >= 200 && sent->status <= 299) {
      job.info(fmt::format("{} is already on AMO.", input.version));
      return already(input);
    }
    if (sent->status == 401 || sent->status == 403)
      job.info("AMO does not show this add-on without a sign in; going on to the upload.");
    else if (sent->status != 404)
      return std::unexpected(message(fmt::format(
          "{} answered {} when asked whether this version is there; try again later", kHost, sent->status)));
  }

  const common::Env env = {{"WEB_EXT_API_KEY", issuer}, {"WEB_EXT_API_SECRET", secret}};
  auto temp = PL_TRY(package::TempFolder::make("portlark-ext-"));
  const Source src = PL_TRY(source(input));
  fs::path folder = src.path;
  if (src.zip) {
    const std::string name = common::file_name(src.path);
    const auto unpack = unpack_cmd(input.config, src.path, common::p(temp.path()));
    auto out = PL_TRY(common::exec(job, unpack, input.product.root, {}, {}));
    if (auto failed = common::exec_fail(unpack, out)) return std::unexpected(std::move(*failed));
    PL_TRY(links_stay_inside(temp.path(), name));
    folder = PL_TRY(unpacked_root(temp.path(), name));
  }
  const auto sign = sign_cmd(input, common::p(folder));
  auto out = PL_TRY(common::exec(job, sign, input.product.root, env, {issuer, secret}));
  if (out.code != 0) {
    const std::string all = out.out + "\n" + out.err;
    if (all.find("already exists") != std::string::npos) {
      job.info(fmt::format("AMO already has {}.", input.version));
      return already(input);
    }
    if (channel == "listed" && text::to_ascii_lower(all).find("metadata") != std::string::npos)
      return std::unexpected(message(
          "AMO wants the listing text (name, summary, categories, license) with the first listed version. Use \"Make "
          "a metadata file\" in the destination's setup, fill it in, and set \"amo_metadata\" to it."));
    if (auto failed = common::exec_fail(sign, out)) return std::unexpected(std::move(*failed));
  }
  PublishResult result;
  result.url = listing(input);
  result.remote_id = input.version;
  if (channel == "listed") {
    job.info("Sent to Mozilla for review. It is not live yet.");
    result.manual_steps = {
        "Sent for review. Mozilla reviews listed versions, which can take days; the Developer Hub shows the status "
        "and emails you when the version is live."};
  }
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* Firefox::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .description = "{label}: disable {current} in the Add-on Developer Hub so new installs get {target}. People who "
                     "have {current} keep it."};
  return &recipe;
}

}  // namespace pl::publish::firefox
