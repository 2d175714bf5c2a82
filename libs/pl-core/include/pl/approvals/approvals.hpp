#pragma once
// The approval requests of one store, in its "approvals" folder: the one
// writer of approval records. Filing takes no lock (the id is new); every
// change of a request takes its lock file ".{id}.lock", reads the record
// again and writes it whole, so processes and threads sharing the store never
// lose each other's changes. Readers take no lock: records are replaced whole
// by a rename.
//
// A yes is sealed with the store's key from the keyring (seal.hpp); a record
// whose file says approved without a seal that holds reads as pending, with
// the sentence naming the file in `unsealed`, so every runner, which runs only
// approved records, treats it as not approved and the person is asked again.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/approvals/seal.hpp"
#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/actor.hpp"
#include "pl/store/lock.hpp"

namespace pl::approvals {

namespace fs = std::filesystem;

// The approvals folder of a store.
inline fs::path approvals_dir(const fs::path& store_root) { return store_root / "approvals"; }

class Approvals {
 public:
  // Creates the folder and its parents when missing (private to the person);
  // decisions are sealed with `key`.
  static Result<Approvals> open(fs::path dir, std::shared_ptr<const DecisionKey> key);

  const fs::path& dir() const { return dir_; }
  const DecisionKey& key() const { return *key_; }
  // The acting agent copied into requests filed from now on; shared with the context.
  const model::Actor& actor() const { return actor_; }

  // "{sanitize(id)}.json" in the folder.
  fs::path path(std::string_view id) const;
  // Waits for the exclusive lock of ".{sanitize(id)}.lock", creating it, but
  // only while the request exists: an unknown id is "not found: approval {id}"
  // and leaves no file behind.
  Result<store::FileLock> lock(std::string_view id) const;

  // Files a pending request carrying the acting agent; no lock.
  Result<Approval> request(std::string_view product_id, std::string_view action, json::Value payload, Plan plan,
                           Requester requested_by) const;
  // "not found: approval {id}" when there is no record. An approved record
  // whose seal does not hold reads as pending (see above).
  Result<Approval> get(std::string_view id) const;
  // Newest first by `created` (as text); unreadable records are skipped; never fails.
  std::vector<Approval> list(bool pending_only) const;

  // pending -> approved or rejected; "this request is already {state}" otherwise.
  // A yes that cannot be sealed (the keyring does not answer) is not saved; a
  // no is sealed when the key is at hand and saved either way.
  Result<Approval> decide(std::string_view id, bool approve) const;
  // pending -> rejected with the note, sealed as a no; false (nothing written) otherwise.
  Result<bool> reject_with_note(std::string_view id, std::string_view note) const;
  // Records the job on an approved request that has none; false otherwise.
  Result<bool> attach_job(std::string_view id, std::string_view job_id) const;
  // approved -> executed with the job; "only an approved request can run" otherwise.
  Result<Approval> start(std::string_view id, std::string_view job_id) const;
  // approved -> failed, the error replaced by the trimmed text; false otherwise.
  Result<bool> fail_unstarted(std::string_view id, std::string_view error) const;
  // Any state -> failed; the first error reported stays.
  Result<Approval> fail(std::string_view id, std::string_view error) const;
  // Any state -> failed; the error untouched.
  Status mark_failed(std::string_view id) const;
  // Removes a pending request and its lock file; gives it as it was read.
  // "this request is already {state}" for any other state. Who may withdraw
  // is the caller's decision.
  Result<Approval> withdraw(std::string_view id) const;
  // Deletes the record, then its lock file while holding it. A missing record is no error.
  Status remove(std::string_view id) const;
  // Removes every request of the product in list order; stops at the first error.
  Result<std::vector<std::string>> remove_for_product(std::string_view product_id) const;

 private:
  Approvals(fs::path dir, std::shared_ptr<const DecisionKey> key) : dir_(std::move(dir)), key_(std::move(key)) {}
  fs::path lock_path(std::string_view id) const;
  bool has_record(std::string_view id) const;
  // The record as the runners may take it: an approved one whose seal does not hold as pending.
  Approval as_decided(Approval a) const;
  fs::path dir_;
  std::shared_ptr<const DecisionKey> key_;
  model::Actor actor_;
};

}  // namespace pl::approvals
