// Opening the library of one process, trimming its job history and the
// notices that point at trimmed jobs.
#include "pl/library/context.hpp"

#include <cstdlib>

#include <set>
#include <utility>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/jobs/folder.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/value.hpp"
#include "pl/store/settings.hpp"

namespace pl {

Context::Context(store::Store store_in, approvals::Approvals approvals_in, secrets::Secrets secrets_in,
                 std::shared_ptr<jobs::JobManager> jobs_in, bool online_in)
    : store(std::move(store_in)),
      approvals(std::move(approvals_in)),
      secrets(std::move(secrets_in)),
      jobs(std::move(jobs_in)),
      online(online_in) {}

std::optional<std::string> saved_before_cut(const store::Store& store, const jobs::JobRecord& job) {
  if (job.kind != jobs::JobKind::import) return std::nullopt;
  const json::Value* id = job.data.find("product_id");
  const std::string* text = id != nullptr ? id->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  auto product = store.product(*text);
  if (!product) return std::nullopt;
  return fmt::format("Portlark was closed after {} was added; the product is in the library.", product->name);
}

Result<Context> Context::open_with(fs::path root, secrets::Secrets secrets_in, Opening opening) {
  store::Store opened_store = PL_TRY(store::Store::open(std::move(root)));
  // A damaged settings document is set aside and said so at every opening,
  // whatever the command: the person learns why their settings are gone.
  (void)settings::activity_keep_days(opened_store);
  auto manager = PL_TRY(jobs::JobManager::open(
      jobs::jobs_dir(opened_store.root()),
      [&opened_store](const jobs::JobRecord& job) { return saved_before_cut(opened_store, job); }));
  // Decisions are sealed with a key that lives where the secrets do.
  auto key = approvals::DecisionKey::for_secrets(opened_store.root(), secrets_in);
  auto opened_approvals =
      PL_TRY(approvals::Approvals::open(approvals::approvals_dir(opened_store.root()), std::move(key)));
  Context ctx(std::move(opened_store), std::move(opened_approvals), std::move(secrets_in), std::move(manager),
              opening.online);
  // A history that cannot be trimmed now is trimmed at the next opening.
  if (opening.prune) (void)ctx.prune_activity();
  return ctx;
}

Result<SecretsPlace> secrets_place() {
  const char* set = std::getenv("PORTLARK_SECRETS");
  const std::string word = text::to_ascii_lower(text::trim_unicode(set != nullptr ? set : ""));
  if (word.empty() || word == "keyring") return SecretsPlace::keyring;
  if (word == "file") return SecretsPlace::file;
  if (word == "memory") return SecretsPlace::memory;
  return std::unexpected(msg(fmt::format("PORTLARK_SECRETS is \"{}\", which is no place for keys: set it to keyring, "
                                         "file or memory, or leave it unset for the keyring.",
                                         text::terminal_safe(set))));
}

Result<Context> Context::open(fs::path root) {
  // PORTLARK_SECRETS=file keeps the keys (the seal key too) in Portlark's own
  // file, for a machine where no desktop keyring answers.
  const SecretsPlace place = PL_TRY(secrets_place());
  const Opening opening{.online = true, .prune = true};
  if (place == SecretsPlace::file) return open_with(root, secrets::Secrets::file(root), opening);
  if (place == SecretsPlace::memory) return open_with(root, secrets::Secrets::memory(), opening);
  return open_with(root, secrets::Secrets::keychain(root), opening);
}

Result<Context> Context::open_for_tests(fs::path root) {
  return open_with(std::move(root), secrets::Secrets::memory(), Opening{.online = false, .prune = false});
}

void Context::set_agent(const std::optional<model::AgentRef>& agent) const {
  jobs->actor().set(agent);
  approvals.actor().set(agent);
}

Result<uint64_t> Context::prune_activity() const {
  const uint64_t days = settings::activity_keep_days(store);
  std::vector<std::string> deleted = PL_TRY(jobs->prune_finished(days, kKeepFinishedJobs));
  if (deleted.empty()) return 0;
  PL_TRY(forget_notified(deleted));
  return deleted.size();
}

Status Context::forget_notified(const std::vector<std::string>& ids) const {
  const std::set<std::string, std::less<>> gone(ids.begin(), ids.end());
  if (gone.empty()) return ok();
  auto stored = store.global<json::Value>("notified");
  // Notices are a convenience: one that cannot be read is left as it is.
  if (!stored || !*stored) return ok();
  json::Value notified = std::move(**stored);
  json::Object* object = notified.as_object();
  if (!object) return ok();
  size_t taken = 0;
  for (std::string_view key : {"approvals", "jobs"}) {
    json::Value* list = object->find(key);
    json::Array* items = list ? list->as_array() : nullptr;
    if (!items) continue;
    taken += std::erase_if(*items, [&](const json::Value& v) {
      const std::string* text = v.as_string();
      return text && gone.contains(*text);
    });
  }
  if (taken == 0) return ok();
  return store.put_global("notified", notified);
}

}  // namespace pl
