// Size texts of the data-removal listing.
#include "pl/eco/remove_data.hpp"

#include <fmt/format.h>

namespace pl::remove_data {

namespace {

// Whole units, halves up; only called below a gigabyte, so nothing overflows.
uint64_t rounded(uint64_t bytes, uint64_t unit) { return (bytes + unit / 2) / unit; }

}  // namespace

std::string size_text(uint64_t bytes) {
  constexpr uint64_t kGb = 1'000'000'000;
  constexpr uint64_t kMb = 1'000'000;
  constexpr uint64_t kKb = 1'000;
  if (bytes >= kGb) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGb));
  if (bytes >= kMb) return fmt::format("{} MB", rounded(bytes, kMb));
  if (bytes >= kKb) return fmt::format("{} KB", rounded(bytes, kKb));
  return fmt::format("{} bytes", bytes);
}

}  // namespace pl::remove_data

// ---- The survey and the removals

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pl/ai/local.hpp"
#include "pl/ai/settings.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"

namespace pl::remove_data {

namespace {

fs::path model_folder(const store::Store& store) {
  auto settings = ai::AiSettings::load(store);
  if (settings && settings->local_dir) return *settings->local_dir;
  return ai::local::models_dir(store.root());
}

bool model_busy() { return ai::local::downloads().progress(kModelId).has_value(); }

}  // namespace

std::vector<std::pair<fs::path, uint64_t>> model_files(const store::Store& store) {
  const fs::path folder = model_folder(store);
  const fs::path file = folder / ai::local::entry().file;
  std::vector<std::pair<fs::path, uint64_t>> out;
  for (const fs::path& path : {file, ai::local::part_of(file)}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(path, static_cast<uint64_t>(st.st_size));
  }
  return out;
}

PortlarkData survey(Context& context, const agents::AgentEnv& env) {
  PortlarkData data;
  const auto files = model_files(context.store);
  auto keys = context.secrets.accounts();
  std::ranges::sort(keys);
  for (const auto& job : context.jobs->list(std::nullopt, SIZE_MAX)) {
    if (jobs::is_final(job.state))
      ++data.jobs;
    else
      ++data.running;
  }
  if (auto list = agents::agent_statuses_with(env))
    for (auto& row : list->agents)
      if (row.state == agents::State::connected) data.agents.push_back(std::move(row));
  for (const auto& [path, size] : files) {
    data.model_files.push_back(path.string());
    data.model_bytes += size;
  }
  data.model_busy = model_busy();
  data.keys = std::move(keys);
  data.seal_key = context.approvals.key().held().value_or(false);
  if (auto products = context.store.products()) data.products = products->size();
  data.library = context.store.root().string();
  for (const auto& path : connector_files(env)) data.connector_files.push_back(path.string());
  return data;
}

std::vector<fs::path> connector_files(const agents::AgentEnv& env) {
  const fs::path folder = store::shared_dir_under(env.home);
  std::vector<fs::path> out;
  for (const char* name : {"plugin", "connect.json", ".lock", "edited"}) {
    std::error_code ec;
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec) out.push_back(folder / name);
  }
  return out;
}

Status delete_connector(const agents::AgentEnv& env) {
  for (const auto& path : connector_files(env)) {
    // remove_all takes a link itself away, never what it points at.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(msg(fmt::format("Cannot delete {}: {}", path.string(), ec.message())));
  }
  // Only an empty folder goes: the guide may lie there.
  ::rmdir(store::shared_dir_under(env.home).c_str());
  return ok();
}

Result<uint64_t> delete_model(const store::Store& store) {
  if (model_busy()) return std::unexpected(msg("The model is downloading. Stop the download first."));
  uint64_t freed = 0;
  for (const auto& [path, size] : model_files(store)) {
    // unlink removes a link itself, never what it points at.
    if (::unlink(path.c_str()) != 0)
      return std::unexpected(msg(fmt::format("Cannot delete {}: {}", path.string(), std::strerror(errno))));
    freed += size;
  }
  return freed;
}

Result<uint64_t> delete_keys(Context& context) {
  uint64_t deleted = 0;
  for (const auto& account : context.secrets.accounts()) {
    PL_TRY(context.secrets.delete_(account));
    ++deleted;
  }
  // Kept apart from the listed keys: only the sealing code reaches it.
  const bool sealed = context.approvals.key().held().value_or(false);
  PL_TRY(context.approvals.key().forget());
  return deleted + (sealed ? 1 : 0);
}

Result<uint64_t> clear_history(Context& context) {
  auto ids = PL_TRY(context.jobs->clear_finished());
  PL_TRY(context.forget_notified(ids));
  return ids.size();
}

Status disconnect_agents(Context& context, const agents::AgentEnv& env) {
  auto connector = env.connector();
  if (!connector) return std::unexpected(msg(connector.error()));
  std::vector<std::string> messages;
  for (const auto& agent : survey(context, env).agents) {
    auto done = connector->disconnect(agent.id);
    if (!done) {
      messages.push_back(done.error());
      continue;
    }
    auto failed = std::ranges::find_if(done->results, [](const agents::connector::Outcome& o) { return o.result == "failed"; });
    if (failed != done->results.end()) messages.push_back(agents::connector::said(*failed));
  }
  if (messages.empty()) {
    // An agent the survey does not show (its program gone since) may still be
    // in the record: the connector takes it out before its record goes.
    std::error_code ec;
    if (fs::exists(store::shared_dir_under(env.home) / "connect.json", ec)) {
      auto rest = connector->disconnect(std::nullopt);
      if (!rest) return std::unexpected(msg(rest.error()));
      auto failed = std::ranges::find_if(rest->results, [](const agents::connector::Outcome& o) { return o.result == "failed"; });
      if (failed != rest->results.end()) return std::unexpected(msg(agents::connector::said(*failed)));
    }
    return delete_connector(env);
  }
  std::string joined;
  for (const auto& m : messages) joined += (joined.empty() ? "" : " ") + m;
  return std::unexpected(msg(std::move(joined)));
}

}  // namespace pl::remove_data
