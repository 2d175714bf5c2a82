#include "pl/publish/history.hpp"

#include <algorithm>

#include "pl/base/dates.hpp"
#include "pl/json/codec.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/registry.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::history {

using Records = std::vector<PublishRecord>;

PublishRecord reached(const model::DestinationConfig& dest, std::optional<uint64_t> index, std::string_view version,
                      std::string_view job_id) {
  PublishRecord line;
  line.at = dates::now_rfc3339();
  line.destination = dest.label;
  line.version = std::string(version);
  line.channel = dest.channel;
  line.ok = true;
  line.job_id = std::string(job_id);
  line.kind = dest.kind;
  line.index = index;
  return line;
}

Status append(const store::Store& store, std::string_view product_id, const PublishRecord& record) {
  return store.update_doc<Records>(product_id, kDocument, [&](Records& list) { list.push_back(record); });
}

Result<Records> try_history(const store::Store& store, std::string_view product_id) {
  std::optional<Records> stored = PL_TRY(store.doc<Records>(product_id, kDocument));
  Records list = stored ? std::move(*stored) : Records{};
  std::ranges::reverse(list);
  return list;
}

Records history(const store::Store& store, std::string_view product_id) {
  return try_history(store, product_id).value_or(Records{});
}

std::map<std::string, std::string> went_out(const Records& newest_first) {
  std::map<std::string, std::string> out;
  // Oldest last: each version keeps the first time it went out.
  for (const PublishRecord& r : newest_first)
    if (r.ok || r.already) out[r.version] = r.at;
  return out;
}

std::optional<std::string> tag_of(const PublishRecord& line) {
  if (line.tag) {
    if (line.tag->empty()) return std::nullopt;
    return *line.tag;
  }
  // An older line: what went through got its channel's tag; a publish left
  // to the person or still processing moved nothing yet.
  if (!line.ok || line.by_hand || line.processing) return std::nullopt;
  auto kind = line.kind ? registry::destination(*line.kind) : nullptr;
  if (kind) return kind->channel_tag(line.channel, line.version);
  // A kind Portlark does not know has no tags of its own: the channel's word.
  return std::string(release::rollback::channel_tag(channel::effective(line.channel, line.version)));
}

bool is_of(const PublishRecord& line, const model::Product& product, size_t index) {
  const auto& list = product.destinations;
  if (index >= list.size()) return false;
  const model::DestinationConfig& d = list[index];
  if (line.destination != d.label || (line.kind && *line.kind != d.kind)) return false;
  if (line.index) return *line.index == index;
  // Without its place a line is only the destination's while no other has its name.
  return std::ranges::count(list, d.label, &model::DestinationConfig::label) == 1;
}

std::map<std::string, std::string> holding(const Records& newest_first, const model::Product& product, size_t index) {
  std::map<std::string, std::string> out;
  for (const PublishRecord& line : newest_first) {
    if (!is_of(line, product, index)) continue;
    if (auto tag = tag_of(line)) out.try_emplace(*tag, line.version);
  }
  return out;
}

}  // namespace pl::publish::history
