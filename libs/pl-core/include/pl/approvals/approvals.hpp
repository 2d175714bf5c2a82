#pragma once
// The approval requests of one store, in its "approvals" folder: the one
// writer of approval records. Filing takes no lock (the id is new); every
// change of a request takes its lock file ".{id}.lock", reads the record
// again and writes it whole, so processes and threads sharing the store never
// lose each other's changes. Readers take no lock: records are replaced whole
// by a rename.
//
// A request is sealed with the store's key from the keyring when it is filed,
// and a yes when it is given (seal.hpp). Reading works out whether a waiting
// or approved request stands (`Approval::doubt`, with the sentence in
// `reason`): one changed after it was filed, filed by an earlier version or
// sealed with a key this store does not hold is refused (nothing approves or
// runs it: it is filed again); an approved one whose yes does not hold reads
// as pending and waits for a yes again. Either way every runner, which runs
// only approved records, treats it as not approved.

#include <filesystem>
#include <memory>
#include <optional>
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

// "This request ({id}) was changed after it was filed; nothing was approved;
// file it again.": what a request that is no longer the one filed, or the one
// shown, is refused with.
std::string changed_text(std::string_view id);

// The refusal of a decision for a request that no longer waits: "this
// request is already {state}", or for one turned down with a note (an agent
// withdrew it, its destination changed) "Request {id} ({title}) is no longer
// waiting: {why} Nothing runs from it."
std::string not_waiting_text(const Approval& a);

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

  // Files a pending request carrying the acting agent, sealed with the key
  // (made when there is none; a keyring that does not answer files nothing:
  // "The request was not filed: ..."); no lock.
  Result<Approval> request(std::string_view product_id, std::string_view action, json::Value payload, Plan plan,
                           Requester requested_by) const;
  // "not found: approval {id}" when there is no record. A request that does
  // not stand reads as pending, with its doubt and reason (see above); so
  // does a record whose own id is not its file's, refused under the file's.
  Result<Approval> get(std::string_view id) const;
  // Newest first by `created` (as text); never fails. A request file that
  // cannot be read is listed under its file's id, pending and refused, its
  // reason saying so ("Request {id} cannot be read; nothing will run from
  // it ({file}: {why})."), so it never goes unseen.
  std::vector<Approval> list(bool pending_only) const;
  // The pending requests a yes can be given to, newest first: those a new
  // request equal to one of them is not filed again for.
  std::vector<Approval> waiting() const;

  // pending -> approved or rejected; "this request is already {state}" otherwise.
  // A yes is refused with the reason for a request that does not stand, and,
  // given `shown` (the filing seal of the request as the person was shown it),
  // for one that is no longer that request. A yes that cannot be sealed (the
  // keyring does not answer) is not saved; a no is sealed when the key is at
  // hand and saved either way.
  Result<Approval> decide(std::string_view id, bool approve, std::optional<std::string_view> shown = std::nullopt) const;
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
