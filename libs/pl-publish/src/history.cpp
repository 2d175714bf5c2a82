#include "pl/publish/history.hpp"

#include <algorithm>

#include "pl/json/codec.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::history {

using Records = std::vector<PublishRecord>;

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
