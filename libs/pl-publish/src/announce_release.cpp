// The announcement's ties to filing and running: the release it announces,
// and what the request fixes of it.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::announce {

Result<release::history::Release> ensure_published(const Context& ctx, const model::Product& product,
                                                   std::string_view version) {
  auto releases = PL_TRY(release::history::try_releases(ctx.store, product.id));
  for (auto& r : releases)
    if (r.version == version && r.state == release::history::ReleaseState::published) return std::move(r);
  return std::unexpected(msg(fmt::format(
      "Nothing published yet: {} {} has no Published release, so there is nothing to announce. Publish it first, "
      "then announce it.",
      product.name, version)));
}

Result<Prepared> prepare(Context& ctx, const model::Product& product, const model::DestinationConfig& config,
                         std::string_view version, std::string_view notes) {
  const Service service = PL_TRY(service_of(config));
  const release::history::Release record = PL_TRY(ensure_published(ctx, product, version));
  // A stored address is checked now, so a bad one is known before approval.
  const auto profile = PL_TRY(common::profile(config));
  if (auto stored = PL_TRY(ctx.secrets.get(secrets::with_profile(address_key(service), profile))))
    PL_TRY(parse_address(service, *stored));

  Prepared out;
  out.facts.urls = record.urls;
  for (const auto& file : record.artifacts)
    if (file.sha256 && !file.sha256->empty())
      out.facts.sha256[common::file_name(file.path)] = text::to_ascii_lower(*file.sha256);
  out.facts.channel = std::string(model::name(record.channel));
  out.text = excerpt(text::trim_unicode(record.notes).empty() ? notes : std::string_view(record.notes));

  // Newest first: the last match is the earliest announcement.
  const auto earlier = history::try_history(ctx.store, product.id).value_or(std::vector<history::PublishRecord>{});
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it)
    if (it->destination == config.label && it->version == version && it->ok && !it->by_hand) {
      out.warnings.push_back(
          fmt::format("{} was already announced on {} ({}). This posts it again.", version, config.label, it->at));
      break;
    }
  return out;
}

}  // namespace pl::publish::announce
