#include "pl/approvals/approvals.hpp"
#include "pl/base/fsx.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"
#include "pl/store/private.hpp"

namespace pl::approvals {

std::string not_waiting_text(const Approval& a) {
  if (a.state == ApprovalState::rejected && a.note) {
    std::string_view why = text::trim_unicode(*a.note);
    if (why.starts_with("Withdrawn: ")) why.remove_prefix(11);
    return fmt::format("Request {} ({}) is no longer waiting: {} Nothing runs from it.", a.id, a.plan.title, why);
  }
  return fmt::format("this request is already {}", state_word(a.state));
}

std::string changed_text(std::string_view id) {
  return fmt::format("This request ({}) was changed after it was filed; nothing was approved; file it again.", id);
}

namespace {

Error no_request(std::string_view id) { return not_found(fmt::format("approval {}", id)); }

// The trimmed text, none when nothing is left.
std::optional<std::string> trimmed(std::string_view s) {
  std::string_view t = text::trim_unicode(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The record as the file holds it: what reading works out is never stored.
Status write_record(const fs::path& path, Approval a) {
  a.doubt.reset();
  a.reason.reset();
  return store::write_json(path, a);
}

// The request as the person sees it (who filed it, what it does and where)
// and the work is made from, after the seal's own word: what both seals
// cover, so neither fits another request or a changed plan or payload.
json::Array request_parts(std::string_view seal_word, const Approval& a) {
  return json::Array{json::Value(seal_word),
                     json::Value(a.id),
                     json::Value(a.product_id),
                     json::Value(a.action),
                     a.payload,
                     json::to_value(a.plan),
                     json::Value(requester_word(a.requested_by)),
                     json::Value(a.created),
                     a.agent ? json::to_value(*a.agent) : json::Value()};
}

// Keys in byte order, so every program reads the same text from the same record.
std::string sealed_text(json::Array covered) {
  return json::to_compact(json::sorted_deep(json::Value(std::move(covered))));
}

// What the seal of a decision covers: the request, the answer and when it
// was given, so it does not fit the other answer either.
std::string decision_text(const Approval& a, std::string_view answer) {
  json::Array covered = request_parts("approval decision", a);
  covered.push_back(json::Value(answer));
  covered.push_back(json::Value(a.decided.value_or("")));
  covered.push_back(a.note ? json::Value(*a.note) : json::Value());
  return sealed_text(std::move(covered));
}

// What the seal made at filing covers: the request as the filing code wrote it.
std::string filing_text(const Approval& a) { return sealed_text(request_parts("approval request", a)); }

constexpr std::string_view kFilingRefusal = "The request was not filed: Portlark seals each request";

// How to get back to the key of the store that sealed a request.
std::string way_back(std::string_view store) {
  if (auto back = DecisionKey::way_back(store)) return *back + ", or file it again.";
  return "That key ended with the process that filed it: file it again.";
}

struct Found {
  Doubt doubt;
  std::string reason;
};

// Why the request as filed does not hold, none when it does.
std::optional<Found> filed_doubt(const DecisionKey& key, const Approval& a) {
  if (!a.filed) {
    if (a.state == ApprovalState::approved)
      return Found{Doubt::refused,
                   fmt::format("The yes of this request ({}) was given in an earlier version of Portlark, which did "
                               "not seal requests when they were filed, so it does not count: file the request again "
                               "and approve it once more.",
                               a.id)};
    return Found{Doubt::refused,
                 fmt::format("This request ({}) was filed by an earlier version of Portlark, which did not seal "
                             "requests when they were filed; nothing was approved; file it again.",
                             a.id)};
  }
  if (a.filed->store != key.store())
    return Found{Doubt::refused,
                 fmt::format("This request ({}) was sealed with the key in {}, but Portlark now keeps its keys in {}, "
                             "so its seal cannot be checked here and nothing was approved. {}",
                             a.id, DecisionKey::store_name(a.filed->store), DecisionKey::store_name(key.store()),
                             way_back(a.filed->store))};
  auto checked = key.check(filing_text(a), a.filed->seal, a.filed->key);
  if (!checked)
    return Found{Doubt::unchecked,
                 fmt::format("The seal of this request ({}) cannot be checked ({}), so nothing can approve or run it "
                             "until it can.",
                             a.id, checked.error().display())};
  switch (*checked) {
    case DecisionKey::Check::holds:
      return std::nullopt;
    case DecisionKey::Check::other_key:
    case DecisionKey::Check::no_key:
      if (key.store() == "memory")
        return Found{Doubt::refused,
                     fmt::format("This request ({}) was sealed with a key kept only in the memory of the Portlark "
                                 "process that filed it (PORTLARK_SECRETS=memory), so no other process can check it; "
                                 "nothing was approved; file it again.",
                                 a.id)};
      // Each library has a key of its own: in a copied or moved library the
      // key stayed with the library at the old place; nothing was removed.
      // `portlark again` is named only for the requests it files again.
      if (!a.filed->library.empty() && a.filed->library != key.library())
        return Found{Doubt::refused,
                     fmt::format("This request was sealed with the key of the library at {}; a yes given there does "
                                 "not hold here. {}",
                                 a.filed->library,
                                 files_again_refused(a) ? fmt::format("File it again with `portlark again {}`.", a.id)
                                                        : std::string("Start it again where you started it."))};
      // Filed before requests named their library: either is as likely, so
      // both are said, and nothing claimed that is not known.
      if (a.filed->library.empty())
        return Found{Doubt::refused,
                     fmt::format("This request ({}) was sealed with a key that {} does not hold here: it was sealed "
                                 "in another library (a copied or moved one), or its data was removed. Nothing was "
                                 "approved; {}",
                                 a.id, DecisionKey::store_name(key.store()),
                                 files_again_refused(a) ? fmt::format("file it again with `portlark again {}`.", a.id)
                                                        : std::string("start it again where you started it."))};
      return Found{Doubt::refused,
                   fmt::format("This request ({}) was sealed with a key that {} no longer holds (it goes when "
                               "Portlark's data is removed); nothing was approved; file it again.",
                               a.id, DecisionKey::store_name(key.store()))};
    case DecisionKey::Check::broken:
      break;
  }
  return Found{Doubt::refused, changed_text(a.id)};
}

constexpr std::string_view kYes = "approved";
constexpr std::string_view kNo = "rejected";

// Seals a no with the key there is. A no is kept even when the keyring does
// not answer: it runs nothing.
void seal_no(const DecisionKey& key, Approval& a) {
  auto sealed = key.seal(decision_text(a, kNo), DecisionKey::Making::only_existing);
  a.mac = sealed ? std::optional(std::move(*sealed)) : std::nullopt;
}

// Why the yes of an approved record does not hold, none when it does.
std::optional<std::string> broken_seal(const DecisionKey& key, const Approval& a) {
  if (!a.mac) return std::string("carries no seal of a decision made in Portlark");
  auto holds = key.verify(decision_text(a, kYes), *a.mac);
  if (!holds) return fmt::format("its seal cannot be checked ({})", holds.error().display());
  if (!*holds)
    return std::string(
        "its seal does not match it (the file was changed outside Portlark, or sealed with another keyring's key)");
  auto open = key.is_open(a.id, *a.mac);
  if (!open) return fmt::format("its yes cannot be checked ({})", open.error().display());
  if (!*open)
    return std::string(
        "its yes is not among those waiting for their work (a yes starts its work once: this one was used already, "
        "or an earlier version of Portlark gave it)");
  return std::nullopt;
}

}  // namespace

Result<Approvals> Approvals::open(fs::path dir, std::shared_ptr<const DecisionKey> key) {
  PL_TRY(store::create_private_dirs(dir));
  store::sweep_temporaries(dir);
  return Approvals(std::move(dir), std::move(key));
}

fs::path Approvals::path(std::string_view id) const { return dir_ / (store::sanitize(id) + ".json"); }

fs::path Approvals::lock_path(std::string_view id) const { return dir_ / ("." + store::sanitize(id) + ".lock"); }

bool Approvals::has_record(std::string_view id) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path(id), ec));
}

Result<store::FileLock> Approvals::lock(std::string_view id) const {
  if (!is_approval_id(id)) return std::unexpected(no_request(id));
  // Ids come from agents too: one without a request must leave no lock file behind.
  if (!has_record(id)) return std::unexpected(no_request(id));
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path(id)));
  if (!has_record(id)) {
    // Removed or withdrawn while this waited: the lock file goes with it.
    std::error_code ec;
    fs::remove(lock_path(id), ec);
    return std::unexpected(no_request(id));
  }
  return held;
}

Result<Approval> Approvals::request(std::string_view product_id, std::string_view action, json::Value payload,
                                    Plan plan, Requester requested_by) const {
  Approval a;
  a.id = ids::approval_id();
  a.product_id = std::string(product_id);
  a.action = std::string(action);
  a.payload = std::move(payload);
  a.plan = std::move(plan);
  a.requested_by = requested_by;
  a.state = ApprovalState::pending;
  a.created = store::now_rfc3339();
  a.agent = actor_.get();
  // Sealed before it is written: no moment passes where a changed file
  // could be taken for the one the filing code wrote.
  auto marked = key_->seal_marked(filing_text(a), kFilingRefusal);
  if (!marked) {
    // No keyring at all is said as every command says it, with the ways on.
    PL_TRY(key_->reachable());
    return std::unexpected(std::move(marked.error()));
  }
  a.filed = FiledSeal{std::string(key_->store()), marked->key, marked->seal, key_->library()};
  PL_TRY(write_record(path(a.id), a));
  return a;
}

namespace {

// A request that does not stand as its file says reads as pending, never
// approved, with why.
Approval stood_down(Approval a, Found found) {
  a.doubt = found.doubt;
  a.reason = std::move(found.reason);
  if (a.state == ApprovalState::approved) {
    a.state = ApprovalState::pending;
    a.decided.reset();
    a.mac.reset();
  }
  return a;
}

// A record whose id is not its file's: a copy of another request (whose seal
// holds for that one) must not run that work again under a new name. It is
// shown under the name of its file, which is how it is reached.
Approval misnamed(Approval a, std::string_view id, const fs::path& file) {
  const std::string inner = std::move(a.id);
  a.id = std::string(id);
  return stood_down(std::move(a), Found{Doubt::refused, fmt::format("{} holds request {} under the name of {}, so "
                                                                    "nothing approves or runs it.",
                                                                    file.native(), inner, id)});
}

// A request file that does not read, named by its file: nothing runs from it.
std::string unreadable(std::string_view id, const fs::path& file, const Error& why) {
  return fmt::format("Request {} cannot be read; nothing will run from it ({}: {}).", id, file.native(), why.display());
}

}  // namespace

Approval Approvals::as_decided(Approval a) const {
  a.doubt.reset();
  a.reason.reset();
  // Decided and ended requests run nothing more: only a waiting or an
  // approved one is checked.
  if (a.state != ApprovalState::pending && a.state != ApprovalState::approved) return a;
  std::optional<Found> found = filed_doubt(*key_, a);
  if (!found && a.state == ApprovalState::approved) {
    if (auto why = broken_seal(*key_, a))
      found = Found{Doubt::yes_lost,
                    fmt::format("{} says approved, but {}, so it is not taken as approved: it waits for your yes again.",
                                path(a.id).native(), *why)};
  }
  if (!found) return a;
  return stood_down(std::move(a), std::move(*found));
}

Result<Approval> Approvals::get(std::string_view id) const {
  // Anything but the id form is never a request of ours, and never a path.
  if (!is_approval_id(id)) return std::unexpected(no_request(id));
  auto read = store::read_json<Approval>(path(id));
  if (!read) {
    // Still the reader's kind of error, in the sentence the listing shows.
    std::string said = unreadable(id, path(id), read.error());
    return std::unexpected(read.error().is<error::Json>() ? json_error(std::move(said), std::nullopt)
                                                          : msg(std::move(said)));
  }
  auto& r = *read;
  if (!r) return std::unexpected(no_request(id));
  if (r->id != id) return misnamed(std::move(*r), id, path(id));
  return as_decided(std::move(*r));
}

std::vector<Approval> Approvals::list(bool pending_only) const {
  std::vector<Approval> out;
  for (const fs::path& p : fsx::files_with_extension(dir_, ".json")) {
    // Only a file named as a request is one; its name is its id.
    const std::string id = p.stem().native();
    if (!is_approval_id(id)) continue;
    auto r = store::read_json<Approval>(p);
    if (r && !*r) continue;  // removed meanwhile
    Approval a;
    if (!r) {
      // Listed, so it does not go unseen: nothing approves or runs it.
      a.id = id;
      a.doubt = Doubt::refused;
      a.reason = unreadable(id, p, r.error());
    } else if ((*r)->id != id) {
      a = misnamed(std::move(**r), id, p);
    } else {
      a = as_decided(std::move(**r));
    }
    if (pending_only && a.state != ApprovalState::pending) continue;
    out.push_back(std::move(a));
  }
  std::stable_sort(out.begin(), out.end(), [](const Approval& a, const Approval& b) { return a.created > b.created; });
  return out;
}

std::vector<Approval> Approvals::waiting() const {
  std::vector<Approval> out = list(true);
  std::erase_if(out, [](const Approval& a) { return !a.waits(); });
  return out;
}

namespace {

// One change under the request's lock: the record read again, `f` deciding
// whether anything changes, the record written whole when it does.
struct Changed {
  Approval record;
  bool written = false;
};

template <class F>
Result<Changed> change(const Approvals& approvals, std::string_view id, F&& f) {
  store::FileLock held = PL_TRY(approvals.lock(id));
  Changed out{PL_TRY(approvals.get(id)), false};
  out.written = PL_TRY(f(out.record));
  if (out.written) PL_TRY(write_record(approvals.path(id), out.record));
  return out;
}

}  // namespace

Result<Approval> Approvals::decide(std::string_view id, bool approve, std::optional<std::string_view> shown) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    // A no runs nothing, so a request that does not stand can still be turned down.
    if (approve && !a.decidable()) return std::unexpected(msg(*a.reason));
    // One an agent withdrew while the person typed their password says so, and who.
    if (a.state != ApprovalState::pending) return std::unexpected(msg(not_waiting_text(a)));
    // The yes seals exactly the request the person was shown.
    if (approve && shown && (!a.filed || a.filed->seal != *shown)) return std::unexpected(msg(changed_text(a.id)));
    a.state = approve ? ApprovalState::approved : ApprovalState::rejected;
    a.decided = store::now_rfc3339();
    a.doubt.reset();
    a.reason.reset();
    if (approve) {
      a.mac = PL_TRY(key_->seal(decision_text(a, kYes)));
      // Yeses of requests that are gone or no longer approved are dropped on the way.
      auto still_approved = [&](std::string_view other) {
        auto r = store::read_json<Approval>(path(other));
        return r && *r && (*r)->state == ApprovalState::approved;
      };
      if (auto opened = key_->open_yes(a.id, *a.mac, still_approved); !opened)
        return std::unexpected(msg(fmt::format(
            "Your yes was not saved: Portlark keeps each yes in the keyring until its work starts, and {}",
            opened.error().display())));
    } else {
      seal_no(*key_, a);
    }
    return true;
  }));
  return std::move(c.record);
}

Result<bool> Approvals::reject_with_note(std::string_view id, std::string_view note) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    if (a.state != ApprovalState::pending) return false;
    a.state = ApprovalState::rejected;
    a.decided = store::now_rfc3339();
    a.note = std::string(note);
    a.doubt.reset();
    a.reason.reset();
    seal_no(*key_, a);
    return true;
  }));
  return c.written;
}

Result<bool> Approvals::attach_job(std::string_view id, std::string_view job_id) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    if (a.state != ApprovalState::approved || a.job_id) return false;
    a.job_id = std::string(job_id);
    return true;
  }));
  return c.written;
}

Result<Approval> Approvals::start(std::string_view id, std::string_view job_id) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    if (a.state != ApprovalState::approved)
      return std::unexpected(msg(not_approved(a, "only an approved request can run")));
    // One yes, one start: the yes is closed before the record says so, so
    // no copy of the approved record can start the work again.
    if (a.mac) PL_TRY(key_->close_yes(a.id));
    a.state = ApprovalState::executed;
    a.job_id = std::string(job_id);
    a.mac.reset();
    return true;
  }));
  return std::move(c.record);
}

Result<bool> Approvals::fail_unstarted(std::string_view id, std::string_view error) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    if (a.state != ApprovalState::approved) return false;
    if (a.mac) PL_TRY(key_->close_yes(a.id));
    a.state = ApprovalState::failed;
    a.error = trimmed(error);
    a.mac.reset();
    return true;
  }));
  return c.written;
}

Result<Approval> Approvals::fail(std::string_view id, std::string_view error) const {
  auto c = PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    // A failure is recorded even when the keyring does not answer (it must
    // never be lost); the yes then stays open until the next yes drops it.
    if (a.mac) (void)key_->close_yes(a.id);
    a.state = ApprovalState::failed;
    if (!a.error) a.error = trimmed(error);  // the first failure reported wins
    a.mac.reset();
    return true;
  }));
  return std::move(c.record);
}

Status Approvals::mark_failed(std::string_view id) const {
  PL_TRY(change(*this, id, [&](Approval& a) -> Result<bool> {
    if (a.mac) (void)key_->close_yes(a.id);  // as in fail
    a.state = ApprovalState::failed;
    a.mac.reset();
    return true;
  }));
  return ok();
}

Status Approvals::remove(std::string_view id) const {
  // No request can stand under a name of another form.
  if (!is_approval_id(id)) return ok();
  // Taken directly: a leftover lock file of a missing record goes too.
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path(id)));
  std::error_code ec;
  fs::remove(path(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec.value()));
  fs::remove(lock_path(id), ec);  // still held; a leftover lock file is harmless
  return ok();
}

Result<Approval> Approvals::withdraw(std::string_view id) const {
  store::FileLock held = PL_TRY(lock(id));
  Approval request = PL_TRY(get(id));
  if (request.state != ApprovalState::pending)
    return std::unexpected(msg(fmt::format("this request is already {}", state_word(request.state))));
  std::error_code ec;
  if (!fs::remove(path(id), ec) && ec) return std::unexpected(io_error(ec.value()));
  fs::remove(lock_path(id), ec);  // still held; a leftover lock file is harmless
  return request;
}

Result<std::vector<std::string>> Approvals::remove_for_product(std::string_view product_id) const {
  std::vector<std::string> removed;
  for (const Approval& a : list(false)) {
    if (a.product_id != product_id) continue;
    PL_TRY(remove(a.id));
    removed.push_back(a.id);
  }
  return removed;
}

}  // namespace pl::approvals
