#pragma once
// What Portlark has put on this machine and removing it one kind at a time:
// the agents' connections with what the connector keeps, the built-in model, the saved keys (the key that seals
// the person's yeses with them) and the job history.
// Products, releases, settings and the store itself are never touched here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/eco/agents/agents.hpp"
#include "pl/json/record.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::remove_data {

namespace fs = std::filesystem;

// Decimal units, the unit chosen before rounding: "999 bytes", "1 KB",
// "1000 KB" (999,999 bytes), "1 MB", "2.5 GB" (one decimal for GB only).
std::string size_text(uint64_t bytes);

// The built-in model's id in the download table.
inline constexpr std::string_view kModelId = "qwen3.5-4b-q4km";

struct PortlarkData {
  std::vector<agents::AgentStatus> agents;  // connected ones only
  std::vector<std::string> model_files;
  uint64_t model_bytes = 0;
  bool model_busy = false;
  std::vector<std::string> keys;  // secret store accounts, sorted
  uint64_t jobs = 0;              // finished job records
  uint64_t running = 0;           // queued or running
  bool seal_key = false;          // the key that seals the person's yeses is in the keyring
  uint64_t products = 0;          // in the library; they stay, with their releases
  std::string library;            // the library's folder, where they stay
  std::vector<std::string> connector_files;  // what the agent connector keeps (connector_files)
};

enum class Part : uint8_t { agents, model, keys, history };

// The built-in model's files that exist (links followed, regular files only),
// each file before its ".part", with their sizes.
std::vector<std::pair<fs::path, uint64_t>> model_files(const store::Store& store);
// Never fails: an unreadable source counts as empty.
PortlarkData survey(Context& context, const agents::AgentEnv& env);
// The bytes freed.
Result<uint64_t> delete_model(const store::Store& store);
// The number of accounts deleted, the key that seals the person's yeses
// counted among them when it was there (every yes given so far stops holding).
Result<uint64_t> delete_keys(Context& context);
// The number of finished job records removed.
Result<uint64_t> clear_history(Context& context);
// What the agent connector keeps in its folder under the agents' home folder
// (store::shared_dir_under), those that exist: its plug-in folder, its record
// "connect.json" with the lock beside it, and the person's saved plug-in
// edits. The guide beside them is not the connector's and stays.
std::vector<fs::path> connector_files(const agents::AgentEnv& env);
// Deletes those, then the folder when nothing else is left in it; the first
// that cannot be deleted ends it with "Cannot delete {}: {}".
Status delete_connector(const agents::AgentEnv& env);
// Disconnects every connected agent; the failures' messages joined by one
// space. When every one went, the connector is asked to take out any agent
// its record still names, then what it keeps goes too.
Status disconnect_agents(Context& context, const agents::AgentEnv& env);

}  // namespace pl::remove_data

template <>
struct pl::json::Enum<pl::remove_data::Part> {
  static constexpr std::array<std::string_view, 4> names = {"agents", "model", "keys", "history"};
};

template <>
struct pl::json::Record<pl::remove_data::PortlarkData> {
  using T = pl::remove_data::PortlarkData;
  static constexpr std::string_view name = "PortlarkData";
  static constexpr auto fields = std::make_tuple(
      Field<&T::agents>{"agents", Need::Required}, Field<&T::model_files>{"model_files", Need::Required},
      Field<&T::model_bytes>{"model_bytes", Need::Required}, Field<&T::model_busy>{"model_busy", Need::Required},
      Field<&T::keys>{"keys", Need::Required}, Field<&T::jobs>{"jobs", Need::Required},
      Field<&T::running>{"running", Need::Required}, Field<&T::seal_key>{"seal_key", Need::Default},
      Field<&T::products>{"products", Need::Default}, Field<&T::library>{"library", Need::Default},
      Field<&T::connector_files>{"connector_files", Need::Default});
};
