// Tidying after products that left the library: their finished jobs,
// approval requests, environment secrets, documents folders and sample
// copies, all but what was touched within the grace time.
#include <sys/stat.h>

#include <map>
#include <set>
#include <system_error>

#include "pl/base/clock.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/base/fsx.hpp"
#include "pl/jobs/folder.hpp"

namespace pl {

namespace cleanup {

namespace {

clock::SystemTime modified(const struct stat& st) {
  return clock::SystemTime(std::chrono::duration_cast<clock::SystemTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

bool recently_touched(const fs::path& path, std::chrono::nanoseconds grace) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  clock::SystemTime newest = modified(st);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat entry {};
      if (::lstat(it->path().c_str(), &entry) != 0) continue;
      newest = std::max(newest, modified(entry));
    }
  }
  const clock::SystemTime now = clock::now();
  if (newest > now) return true;
  return now - newest < grace;
}

fs::path real(const fs::path& path) { return fsx::canonical_or_self(path); }

std::optional<std::string_view> env_secret_product(std::string_view account) {
  constexpr std::string_view kEnv = "env:";
  if (!account.starts_with(kEnv)) return std::nullopt;
  std::string_view rest = account.substr(kEnv.size());
  return rest.substr(0, rest.find(':'));
}

}  // namespace cleanup

namespace {

using Known = std::set<std::string, std::less<>>;

const std::string* data_product_id(const jobs::JobRecord& r) {
  const json::Value* v = r.data.find("product_id");
  return v ? v->as_string() : nullptr;
}

// A product's id from before it was saved: only import jobs carry one, in their data.
bool import_names_one_of(const jobs::JobRecord& r, const std::function<bool(std::string_view)>& matches) {
  if (r.product_id || r.kind != jobs::JobKind::import) return false;
  const std::string* id = data_product_id(r);
  return id && matches(*id);
}

bool starts_hidden(const std::string& name) { return name.starts_with("."); }

// A folder lies strictly below the base, component by component.
bool below(const fs::path& path, const fs::path& base) {
  return fsx::inside(path, base) && !fsx::same_components(path, base);
}

}  // namespace

std::vector<jobs::JobRecord> Context::add_jobs_of(const std::vector<jobs::JobRecord>& all,
                                                  const std::vector<std::string>& ids) {
  std::vector<jobs::JobRecord> out;
  for (const jobs::JobRecord& r : all) {
    if (!jobs::is_final(r.state)) continue;
    if (import_names_one_of(r, [&](std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }))
      out.push_back(r);
  }
  return out;
}

Result<cleanup::Removed> Context::prune_orphans() { return prune_orphans_older_than(cleanup::kTidyGrace); }

Result<cleanup::Removed> Context::prune_orphans_older_than(std::chrono::nanoseconds grace) {
  std::error_code ec;
  // A store without a library was never used, or lost it: nothing is condemned.
  if (!fs::is_regular_file(store.library_path(), ec)) return cleanup::Removed{};
  return store.with_library_locked(
      [&](const store::Library& library) { return prune_unknown(library.products, grace); });
}

Result<cleanup::Removed> Context::prune_unknown(const std::vector<model::Product>& products,
                                                std::chrono::nanoseconds grace) {
  cleanup::Removed removed;
  if (products.empty()) return removed;
  Known known;
  // Documents folders carry the file-name form of the id, which may differ from the id.
  Known known_folders;
  for (const model::Product& p : products) {
    known.insert(p.id);
    known_folders.insert(store::sanitize(p.id));
  }
  auto unknown = [&](std::string_view id) { return !known.contains(id); };

  // Finished jobs of unknown products.
  std::vector<std::string> job_ids;
  for (const jobs::JobRecord& r : jobs->list(std::nullopt, jobs::kNoLimit)) {
    if (!jobs::is_final(r.state)) continue;
    bool orphan = r.product_id ? unknown(*r.product_id) : import_names_one_of(r, unknown);
    if (!orphan) continue;
    auto record = jobs->folder().record_path(r.id);
    if (!record || cleanup::recently_touched(*record, grace)) continue;
    job_ids.push_back(r.id);
  }
  std::vector<std::string> deleted_jobs = PL_TRY(jobs->delete_(job_ids));

  // Approval requests of unknown products, whatever their state.
  std::vector<std::string> removed_requests;
  for (const approvals::Approval& a : approvals.list(false)) {
    if (!unknown(a.product_id) || cleanup::recently_touched(approvals.path(a.id), grace)) continue;
    PL_TRY(approvals.remove(a.id));
    removed_requests.push_back(a.id);
  }

  // Environment secrets of unknown products; every other service's stay. When
  // the saved times cannot be read at all, none of them can be told old.
  const int64_t now = clock::unix_seconds();
  const auto grace_seconds = std::chrono::duration_cast<std::chrono::seconds>(grace).count();
  const bool dates_readable = store::read_json_recovering<std::map<std::string, int64_t>>(
                                  secrets.dates_path(), store::under_lock_file(secrets.lock_path()))
                                  .has_value();
  for (const std::string& account : dates_readable ? secrets.accounts() : std::vector<std::string>{}) {
    auto product = cleanup::env_secret_product(account);
    if (!product || !unknown(*product)) continue;
    if (auto saved = secrets.saved_at(account); saved && now - *saved < grace_seconds) continue;
    PL_TRY(secrets.delete_(account));
    ++removed.secrets;
  }

  // Documents folders of unknown products.
  std::error_code ec;
  for (fs::directory_iterator it(store.root() / "products", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = fsx::file_name_text(path);
    std::error_code kind_ec;
    if (!fs::is_directory(path, kind_ec) || starts_hidden(name) || known_folders.contains(name) ||
        cleanup::recently_touched(path, grace))
      continue;
    std::error_code rm;
    fs::remove_all(path, rm);  // a link goes as a link
    if (rm) return std::unexpected(io_error(rm.value()));
    removed.products.push_back(name);
  }

  // Sample copies that hold no product's folder.
  std::vector<fs::path> roots;
  for (const model::Product& p : products) roots.push_back(cleanup::real(p.root));
  const fs::path samples_dir = store.root() / "samples";
  const fs::path samples = cleanup::real(samples_dir);
  ec.clear();
  for (fs::directory_iterator it(samples_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = cleanup::real(it->path());
    std::error_code kind_ec;
    if (!fs::is_directory(entry, kind_ec) || !below(entry, samples)) continue;
    if (starts_hidden(fsx::file_name_text(it->path()))) continue;
    if (std::ranges::any_of(roots, [&](const fs::path& root) { return fsx::inside(root, entry); })) continue;
    if (cleanup::recently_touched(entry, grace)) continue;
    std::error_code rm;
    fs::remove_all(entry, rm);
    if (rm) return std::unexpected(io_error(rm.value()));
    removed.samples.push_back(entry);
  }

  std::vector<std::string> forget = deleted_jobs;
  forget.insert(forget.end(), removed_requests.begin(), removed_requests.end());
  PL_TRY(forget_notified(forget));
  removed.jobs = deleted_jobs.size();
  removed.approvals = removed_requests.size();
  return removed;
}

}  // namespace pl
