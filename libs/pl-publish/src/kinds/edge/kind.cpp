#include "pl/publish/kinds/edge.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::edge {

namespace {

using json::Value;

Error message(std::string text) { return Error(error::Message{std::move(text)}); }

Result<const model::Artifact*> zip_of(const PublishInput& input) {
  return common::artifact(input, {"zip"}, "extension ZIP");
}

Result<std::string> product_id(const PublishInput& input) {
  return common::req(input.config, "product_id", "Product ID");
}

// A request that answers with an operation: its id, or the failure named by `label`.
Result<std::string> start(Api& api, const http::Request& request, std::string_view label) {
  auto sent = api.client.send(request, &api.job.token());
  if (!sent) return std::unexpected(common::http_err(label, request, sent.error(), api.redactor));
  auto answer = PL_TRY(common::check_status(std::move(*sent), label, api.redactor));
  auto id = operation_id(answer.headers);
  if (!id) return std::unexpected(message(fmt::format("{}: no operation id in the answer", label)));
  return std::move(*id);
}

}  // namespace

DestinationInfo EdgeAddons::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Microsoft Edge Add-ons";
  d.platforms = {model::Platform::browser_extension};
  d.automation = Automation::full;
  d.docs_url = std::string(hosts::kEdgeApiDocs);
  d.requirements = {
      Requirement(RequirementKind::setting, "product_id", "Product ID",
                  "Partner Center, Microsoft Edge, Overview, your extension: the Product ID (a GUID). The extension "
                  "must already exist."),
      Requirement(RequirementKind::secret, "edge:client_id", "Client ID",
                  "Publish API: click Enable for the new experience, then Create API credentials."),
      Requirement(RequirementKind::secret, "edge:api_key", "API key", "The API key, not a client secret. It lasts 72 days."),
  };
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("build_number", "Build number", "Tells two uploads of one version apart in Portlark's history. The file's checksum when empty."),
  };
  d.reads = {"api_base", "product_id", "poll_seconds", "build_number", "version_code"};
  d.shareable = {"product_id", "build_number", "version_code"};
  d.services = {{"edge", "Microsoft Edge Add-ons"}};
  d.lives = {{"edge:api_key", "Microsoft Edge Add-ons", 72,
              std::string(hosts::kPartnerCenter) + "/dashboard/microsoftedge/public/login?ref=dd", nullptr, 4}};
  d.key_checks.push_back({{"edge:api_key", "edge:client_id"}, +[](Context& /*ctx*/, const keycheck::Endpoints& /*endpoints*/, std::string_view /*account*/,
                                    std::optional<std::string_view> /*profile*/) {
                            return keycheck::KeyCheck::saved_first_publish("edge:api_key");
                          }});
  d.check_prefixes = {"ext."};
  d.sends_once = true;
  return d;
}

std::vector<Requirement> EdgeAddons::requirements(const model::DestinationConfig&) const { return info().requirements; }

std::unique_ptr<Destination> make() { return std::make_unique<EdgeAddons>(); }

Result<std::string> base(const PublishInput& input) {
  const std::string id = PL_TRY(product_id(input));
  std::string origin = PL_TRY(common::test_base(input.config, "api_base")).value_or(http::base("edge_addons"));
  while (origin.ends_with('/')) origin.pop_back();
  // One path segment: a setting can never send the key to another endpoint.
  return fmt::format("{}/v1/products/{}", origin, PL_TRY(common::segment(input.config.label, "product_id", id)));
}

std::optional<std::string> operation_id(const http::Headers& headers) {
  std::optional<std::string_view> location;
  for (const auto& [name, value] : headers)
    if (text::eq_ignore_ascii_case(name, "Location")) {
      location = value;
      break;
    }
  if (!location) return std::nullopt;
  for (unsigned char c : *location)
    if (c != '\t' && (c < 0x21 || c > 0x7e)) return std::nullopt;
  std::string_view v = text::trim_unicode(*location);
  while (v.ends_with('/')) v.remove_suffix(1);
  if (auto slash = v.rfind('/'); slash != std::string_view::npos) v.remove_prefix(slash + 1);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

http::Request Api::request(http::Method method, std::string url) const {
  http::Request r;
  r.method = method;
  r.url = std::move(url);
  r.headers = {{"Authorization", "ApiKey " + api_key}, {"X-ClientID", client_id}};
  r.carries_secret = true;
  return r;
}

Result<json::Value> Api::wait(std::string_view label, const std::string& status_url) {
  for (unsigned sent_count = 1;; ++sent_count) {
    const http::Request req = request(http::Method::get, status_url);
    auto parsed = PL_TRY(common::send_json(client, req, label, redactor, &job.token()));
    const Value* s = parsed.find("status");
    const std::string status = s && s->as_string() ? *s->as_string() : std::string();
    job.info(fmt::format("{}: {}", label, status));
    if (status.empty() || status == "InProgress") {
      PL_TRY(common::pause(job, poll));
      if (sent_count >= kStatusRequests)
        return std::unexpected(message(fmt::format("{} is still running at Microsoft; check Partner Center", label)));
      continue;
    }
    if (status == "Succeeded") return parsed;
    const Value* m = parsed.find("message");
    const Value* errors = parsed.find("errors");
    const std::string text = fmt::format("{} {}: {} {}", label, status, m && m->as_string() ? *m->as_string() : "",
                                         errors ? json::to_compact(*errors) : "");
    return std::unexpected(message(redactor.apply(std::string(text::trim_unicode(text)))));
  }
}

Result<approvals::Plan> EdgeAddons::plan(const PublishInput& input) const {
  const std::string product = PL_TRY(base(input));
  const model::Artifact* file = PL_TRY(zip_of(input));
  approvals::Plan plan;
  plan.title = fmt::format("Submit {} {} to Edge Add-ons", input.product.name, input.version);
  plan.destination = input.config.label;
  auto step = [&](std::string description, std::string request) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), std::nullopt, std::move(request), std::nullopt});
  };
  step(fmt::format("Upload {} ({}) to the draft submission", common::file_name(file->path), common::size(file->size)),
       fmt::format("POST {}/submissions/draft/package (ApiKey ••••)", product));
  step("Wait until Microsoft has processed the package",
       fmt::format("GET {}/submissions/draft/package/operations/<id>", product));
  step("Publish the submission with the release notes as certification notes", fmt::format("POST {}/submissions", product));
  step("Wait for the publish operation", fmt::format("GET {}/submissions/operations/<id>", product));
  plan.files = {common::p(file->path)};
  plan.notes = {
      "The Edge API cannot read the live version, so Portlark relies on its own history and on Microsoft refusing a "
      "duplicate version."};
  plan.irreversible = true;
  return plan;
}

Result<PublishResult> EdgeAddons::execute(const PublishInput& input, secrets::Secrets& secrets,
                                          jobs::JobCtx& job) const {
  const std::string product = PL_TRY(base(input));
  const model::Artifact* file = PL_TRY(zip_of(input));
  std::string client_id = PL_TRY(common::secret_for(secrets, input.config, "edge:client_id"));
  std::string api_key = PL_TRY(common::secret_for(secrets, input.config, "edge:api_key"));
  auto client = PL_TRY(common::http());
  Api api{client_id, api_key, std::move(client), product, runner::Redactor({client_id, api_key}), job,
          common::poll_delay(input.config, 5)};

  const std::string upload_url = product + "/submissions/draft/package";
  job.info(fmt::format("POST {} ({})", upload_url, common::size(file->size)));
  http::Request upload = api.request(http::Method::post, upload_url);
  upload.headers.emplace_back("Content-Type", "application/zip");
  upload.body = PL_TRY(fsx::read_all(file->path));
  const std::string upload_op = PL_TRY(start(api, upload, "Edge upload"));
  PL_TRY(api.wait("Edge upload", product + "/submissions/draft/package/operations/" + upload_op));

  const auto trimmed = text::trim_unicode(input.notes);
  const std::string notes =
      trimmed.empty() ? fmt::format("{} {}", input.product.name, input.version) : input.notes;
  const std::string publish_url = product + "/submissions";
  job.info(fmt::format("POST {}", publish_url));
  http::Request publish = api.request(http::Method::post, publish_url);
  publish.headers.emplace_back("Content-Type", "application/json");
  publish.body = json::to_compact(common::object_in_order({{"notes", Value(notes)}}));
  const std::string publish_op = PL_TRY(start(api, publish, "Edge publish"));
  PL_TRY(api.wait("Edge publish", product + "/submissions/operations/" + publish_op));

  const std::string id = PL_TRY(product_id(input));
  PublishResult result;
  result.url = fmt::format("{}/dashboard/microsoftedge/{}/packages/dashboard", hosts::kPartnerCenter,
                           PL_TRY(common::segment(input.config.label, "product_id", id)));
  result.remote_id = publish_op;
  result.manual_steps = {"Wait for Microsoft's certification; Partner Center shows the status and emails you when it is live."};
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* EdgeAddons::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .description = "{label} cannot go back to an older version. Publish the code of {target} again as {next}."};
  return &recipe;
}

}  // namespace pl::publish::edge
