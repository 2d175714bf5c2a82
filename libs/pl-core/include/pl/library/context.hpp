#pragma once
// One process's opened library: the store, the approval requests, the secret
// store and the job manager of one store root, opened together once and kept
// until the process (or the desktop window) ends. Front ends open it at
// start-up and hand it by reference to everything that works on the library.
//
// Each part guards its own state, so one context is shared by every thread of
// a process; the context adds no lock of its own. Moving it is fine, copying
// is not (there is one store handle per process).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/approvals.hpp"
#include "pl/library/cleanup.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/product.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"

namespace pl {

namespace fs = std::filesystem;

// Opening keeps at most this many finished jobs.
inline constexpr uint64_t kKeepFinishedJobs = 500;

// For a job cut off by a process that is gone: the sentence that says its
// work was saved, when its own data show that (an add whose product id is in
// the library); none otherwise. The job stays failed: what came after the
// save may not have run.
std::optional<std::string> saved_before_cut(const store::Store& store, const jobs::JobRecord& job);

// Where PORTLARK_SECRETS keeps the keys: the keyring (unset, empty or
// "keyring"), Portlark's own file ("file") or this process's memory
// ("memory"), the word trimmed and read in any case. Any other word is
// refused with the three, so a typing slip never means the keyring unseen.
enum class SecretsPlace { keyring, file, memory };
Result<SecretsPlace> secrets_place();

class Context {
 public:
  struct Opening {
    bool online = true;  // work started from the context may read live data from the network
    bool prune = true;   // trim the job history once opened
  };

  // The store, "jobs" (failing jobs of dead owners), "approvals", the
  // secrets where secrets_place says (the keyring's; the file of
  // secrets::FileBackend; memory); online; the job history trimmed (a failure
  // of that trim never fails the opening). The first opening error otherwise.
  static Result<Context> open(fs::path root);
  // The same with secrets that live in memory for the life of the process,
  // offline and without trimming the history.
  static Result<Context> open_for_tests(fs::path root);
  // The same steps with a secret store of the caller's.
  static Result<Context> open_with(fs::path root, secrets::Secrets secrets, Opening opening);

  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  store::Store store;
  approvals::Approvals approvals;
  secrets::Secrets secrets;
  std::shared_ptr<jobs::JobManager> jobs;  // shared: running jobs hold it too
  bool online = true;

  const fs::path& root() const { return store.root(); }

  // The coding agent acting for this process, in the job manager's slot and
  // the approvals' slot alike; none clears both.
  void set_agent(const std::optional<model::AgentRef>& agent) const;

  // Deletes the finished jobs beyond the newest 500 and those older than the
  // setting `activity_keep_days` (30 by default, 0: no age rule), then takes
  // their ids out of "notified". The number deleted.
  Result<uint64_t> prune_activity() const;
  // Takes the ids out of the "approvals" and "jobs" arrays of the global
  // document "notified"; writes it only when something was taken out. A
  // missing or unreadable document is left alone.
  Status forget_notified(const std::vector<std::string>& ids) const;

  // ---- Tidying after products that left the library (tidy.cpp) -----------

  // prune_orphans_older_than with the grace time of 10 minutes.
  Result<cleanup::Removed> prune_orphans();
  // Under the library locks, removes what belongs to product ids that are not
  // in the library and was not touched within `grace`. Without a library
  // file, nothing.
  Result<cleanup::Removed> prune_orphans_older_than(std::chrono::nanoseconds grace);
  // The tidy itself, for a caller that holds the library locks; an empty
  // product list removes nothing.
  Result<cleanup::Removed> prune_unknown(const std::vector<model::Product>& products,
                                         std::chrono::nanoseconds grace);
  // The finished import jobs, in the given order, that added one of the
  // products before it had an id of its own (no `product_id`; the id in
  // their data's "product_id").
  static std::vector<jobs::JobRecord> add_jobs_of(const std::vector<jobs::JobRecord>& all,
                                                  const std::vector<std::string>& ids);

  // ---- Removing one product (remove_product.cpp) ---------------------------

  // The product with its documents, jobs, approval requests, environment
  // secrets, sample copy and notices. Refuses with "{name} is busy: ..." and
  // removes nothing while one of its jobs runs in another live process. Not a
  // transaction: what earlier steps removed stays when a later one fails.
  Result<cleanup::Removed> remove_product(std::string_view id);
  // Deletes the "env:{id}:..." secrets (never those of other services, nor of
  // ids that merely begin the same); the number deleted.
  Result<uint64_t> remove_keys(std::string_view id);
  // The top folder inside the store's "samples" folder that holds `root`,
  // unless another product's root lies in it too or it does not exist.
  std::optional<fs::path> sample_copy_of(const fs::path& root, std::string_view id) const;
  // sample_copy_of for a product of the library; "not found: product {id}".
  Result<std::optional<fs::path>> sample_copy_to_remove(std::string_view id) const;

 private:
  Context(store::Store store, approvals::Approvals approvals, secrets::Secrets secrets,
          std::shared_ptr<jobs::JobManager> jobs, bool online);
};

}  // namespace pl
