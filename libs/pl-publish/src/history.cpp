#include "pl/publish/history.hpp"

#include <algorithm>

#include "pl/base/dates.hpp"
#include "pl/json/codec.hpp"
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

}  // namespace pl::publish::history
