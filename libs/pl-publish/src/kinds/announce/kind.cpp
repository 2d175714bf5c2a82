/*
 * Posts one release announcement to Slack, Discord or another webhook, and describes that post
 * beforehand in a plan. Both the plan and the sending build the message with the same call to
 * body, so for the same input the text shown is the text sent. The stored address is itself a
 * secret: the plan shows a mask in its place, and sending masks its parts in error texts.
 * Settings, facts, address, message and client are all settled before the request is filled in,
 * and a failure in any of them means that nothing is posted.
 */
#include "pl/publish/kinds/announce.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/redact.hpp"
#include "pl/store/secrets.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::announce {

namespace {

// The pointer refers into the input, which must outlive it. A request filed without a message ends
// here for both the plan and the sending.
Result<const AnnounceFacts*> facts_of(const PublishInput& input) {
  if (!input.announce) return std::unexpected(msg("This announcement has no message. File the request again."));
  return &*input.announce;
}

// Every form in which the address, itself a secret, could show in a message.
runner::Redactor address_masker(std::string_view stored, const std::string& parsed) {
  // The stored and the parsed form can differ, so both are masked. An error may also show just a
  // piece of the address, so path parts and query values are added alone as well: the path
  // "/T1/B2" adds "T1" and "B2".
  runner::Redactor masker(runner::secret_parts(text::trim_unicode(stored)));
  masker.add(parsed);
  if (auto parts = http::url_parts(parsed)) {
    std::string_view path = parts->path;
    while (!path.empty()) {
      const size_t slash = path.find('/');
      masker.add(std::string(path.substr(0, slash)));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    masker.add(parts->query);
  }
  if (auto pairs = http::query_pairs(parsed))
    for (const auto& [name, value] : *pairs) masker.add(value);
  return masker;
}

}  // namespace

DestinationInfo Announce::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Announce a release";
  d.automation = Automation::full;
  d.publishes_last = true;  // announces what the others published
  // The service setting must stay first, because requirements() takes the front of this list
  // before it knows the service.
  d.requirements = {
      Requirement::setting("service", "Where to announce",
                           "slack, discord or webhook (any address that takes a JSON post: Zapier, Make, n8n, your "
                           "own)."),
      Requirement::secret(
          "slack:webhook", "Slack webhook address",
          fmt::format("Slack: your app, Incoming Webhooks, Add New Webhook. Copy the {} address.", kSlackPrefix), true),
      Requirement::secret("discord:webhook", "Discord webhook address",
                          "Discord: channel settings, Integrations, Webhooks, New Webhook, Copy Webhook URL.", true),
      Requirement::secret("webhook:url", "Webhook address", "The https address that takes the post, as JSON.", true),
      Requirement::secret(std::string(kSigningKey), "Webhook signing secret",
                          "Optional. Signs each post in an X-Portlark-Signature header (HMAC-SHA256).", true),
  };
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.reads = {"service"};
  d.shareable = {"service"};
  d.services = {{"slack", "Slack"}, {"discord", "Discord"}, {"webhook", "Webhook"}};
  // The plus turns the lambda into a plain function pointer, so it can capture nothing and gets
  // what it needs as arguments.
  d.key_checks.push_back({{"webhook:url", "slack:webhook", "discord:webhook"}, +[](Context& ctx, const keycheck::Endpoints& /*endpoints*/, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::webhook_check(ctx, account, profile);
                          }});
  // No request is made for the signing secret, since nothing is known about it until a post is
  // signed with it.
  d.key_checks.push_back({{std::string(kSigningKey)}, +[](Context& /*ctx*/, const keycheck::Endpoints& /*endpoints*/, std::string_view account,
                                    std::optional<std::string_view> /*profile*/) {
                            return keycheck::KeyCheck::saved_first_publish(account);
                          }});
  return d;
}

std::vector<Requirement> Announce::requirements(const model::DestinationConfig& config) const {
  const auto all = info().requirements;
  const auto service = service_of(config);
  std::vector<Requirement> out = {all.front()};
  // Which address is needed depends on the service, so without a valid one only that question is
  // returned. For a webhook the list becomes the service setting, its address, now required, and
  // the signing secret, still optional.
  if (!service) return out;
  for (const auto& r : all) {
    if (r.key == address_key(*service)) {
      out.push_back(r);
      out.back().optional = false;
    } else if (r.key == kSigningKey && *service == Service::webhook) {
      out.push_back(r);
    }
  }
  return out;
}

Result<approvals::Plan> Announce::plan(const PublishInput& input) const {
  const Service service = PL_TRY(service_of(input.config));
  const AnnounceFacts* facts = PL_TRY(facts_of(input));
  const std::string text = PL_TRY(body(service, input, *facts));
  const std::string_view name = display_name(service);
  approvals::Plan plan;
  plan.title = fmt::format("Announce {} {} on {}", input.product.name, input.version, name);
  plan.destination = input.config.label;
  approvals::PlanStep step;
  step.description = fmt::format("Post the announcement to {}", name);
  // The plan never reads the address: it names the service and shows the mask, so it can be made
  // without access to the secrets.
  step.request = fmt::format("POST {} (address stored in the {}: {})\nContent-Type: application/json\n\n{}", name,
                             model::keychain(), runner::kMask, text);
  plan.steps.push_back(std::move(step));
  plan.irreversible = true;
  plan.notes.push_back(
      fmt::format("Posts one message to {} with the text below. The address is kept in the {} and is not shown.",
                  name, model::keychain()));
  plan.notes.emplace_back(
      "A posted message stays where it is posted. Portlark cannot take it back; to correct it, post a correction.");
  if (service == Service::webhook)
    plan.notes.emplace_back(
        "If a webhook signing secret is saved in Accounts, the body is signed with it (header X-Portlark-Signature).");
  if (facts->urls.empty())
    plan.notes.emplace_back("The release record has no address to link to, so the message has no links.");
  return plan;
}

Result<PublishResult> Announce::execute(const PublishInput& input, secrets::Secrets& secrets,
                                        jobs::JobCtx& job) const {
  return announce::execute(input, secrets, job, kPostLimit);
}

Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job,
                              std::chrono::milliseconds limit) {
  const auto& config = input.config;
  const Service service = PL_TRY(service_of(config));
  const AnnounceFacts* facts = PL_TRY(facts_of(input));
  const std::string stored = PL_TRY(common::secret_for(secrets, config, address_key(service)));
  const std::string address = PL_TRY(parse_address(service, stored));
  // Needed before the request goes out, because both a failed send and a bad status are reported
  // through it.
  runner::Redactor masker = address_masker(stored, address);
  const std::string text = PL_TRY(body(service, input, *facts));
  auto client = PL_TRY(common::http());

  http::Request request;
  request.method = http::Method::post;
  request.url = address;
  request.total = limit;
  request.headers = {{"content-type", "application/json"}};
  // The address is a secret: never sent on to another host, nor over plain http beyond this machine.
  request.carries_secret = true;
  if (service == Service::webhook) {
    // With no signing secret, or a blank one, the post goes out unsigned. A secret that cannot be
    // read is an error instead and stops the post, so it is not sent without its signature by
    // mistake.
    const std::string account = PL_TRY(common::account_for(config, kSigningKey));
    if (auto secret = PL_TRY(secrets.get(account))) {
      const std::string key(text::trim_unicode(*secret));
      if (!key.empty()) {
        masker.add(key);
        // The signature covers exactly the text that becomes the body below, so the body must not
        // be changed or written anew after this.
        request.headers.emplace_back("X-Portlark-Signature", signature(key, text));
      }
    }
  }
  request.body = text;

  const std::string what = fmt::format("Posting to {}", display_name(service));
  auto answer = client.send(request);
  if (!answer) return std::unexpected(common::http_err(what, request, answer.error(), masker));
  PL_TRY(common::check_status(std::move(*answer), what, masker));
  // Reached only after the status was accepted, so the log never claims a post that failed.
  job.info(fmt::format("Announced {} {} on {}.", input.product.name, input.version, config.label));
  return PublishResult{};
}

std::unique_ptr<Destination> make() { return std::make_unique<Announce>(); }

// ---- Rollback ----

const release::rollback::Recipe* Announce::rollback_recipe() const {
  // Static because a pointer to it is returned and has to stay valid after the call.
  static const release::rollback::Recipe recipe{
      .description = "{label}: a posted message cannot be taken back by Portlark. If {current} was announced and is "
                     "now rolled back to {target}, post a correction in the same place."};
  return &recipe;
}

}  // namespace pl::publish::announce
