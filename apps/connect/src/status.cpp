// Status rows: which agents are present on this Mac and, for each, what the
// table, the installation, the connection record and a new connection say.
#include <algorithm>

#include "pl/json/json.hpp"
#include "tovik/connect.hpp"

namespace tovik::connect {

namespace {

std::string_view way_word(table::Way way) {
  switch (way) {
    case table::Way::claude_plugin:
    case table::Way::codex_plugin:
    case table::Way::agy_plugin: return "plugin";
    case table::Way::file: return "settings";
    case table::Way::skill: return "skill";
    case table::Way::manual: return "byHand";
  }
  return "byHand";
}

pl::json::Value texts(const std::vector<std::string>& list) {
  pl::json::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return pl::json::Value(std::move(a));
}

}  // namespace

std::vector<Found> found(const detect::Env& env) {
  std::vector<Found> out;
  for (const auto& agent : table::TABLE->agents) {
    const bool installed = env.installed(agent);
    bool has_file = false;
    if (const auto config = env.config(agent)) {
      std::error_code ec;
      const auto st = fs::status(*config, ec);
      has_file = !ec && fs::is_regular_file(st) && fs::file_size(*config, ec) > 0 && !ec;
    }
    if (installed || has_file) out.push_back({&agent, installed});
  }
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.installed > b.installed; });
  return out;
}

pl::json::Value to_value(const Row& r) {
  pl::json::Object o;
  o.set("id", r.id);
  o.set("name", r.name);
  o.set("installed", r.installed);
  o.set("way", r.way);
  o.set("connected", r.connected);
  o.set("signIn", r.signIn ? detect::to_value(*r.signIn) : pl::json::Value());
  o.set("restart", r.restart);
  o.set("note", r.note ? pl::json::Value(*r.note) : pl::json::Value());
  o.set("handEntries", texts(r.handEntries));
  o.set("files", texts(r.files));
  return pl::json::Value(std::move(o));
}

pl::Result<std::vector<Row>> status(const detect::Env& env, bool detect) {
  const Record record = PL_TRY(load(env.home));
  std::vector<Row> rows;
  for (const auto& [agent, installed] : found(env)) {
    Row row;
    row.handEntries = hand_entries(env, *agent, record);
    row.id = agent->id;
    row.name = agent->name;
    row.installed = installed;
    row.way = way_word(agent->connect);
    row.connected = is_connected(env, *agent, record);
    if (detect && installed) row.signIn = detect::sign_in(env, *agent);
    row.restart = agent->restart;
    row.note = agent->note;
    for (const auto& p : plan(env, *agent, record, !row.handEntries.empty())) row.files.push_back(p.string());
    std::sort(row.files.begin(), row.files.end());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tovik::connect
