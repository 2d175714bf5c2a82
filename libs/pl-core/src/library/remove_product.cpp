// Removing one product with everything that belongs to it, and finding the
// sample copy that goes with it.
#include <system_error>

#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/base/fsx.hpp"
#include "pl/jobs/folder.hpp"

namespace pl {

std::optional<fs::path> Context::sample_copy_of(const fs::path& root, std::string_view id) const {
  const fs::path samples = cleanup::real(store.root() / "samples");
  const fs::path own = cleanup::real(root);
  auto below = fsx::strip_prefix(own, samples);
  // The samples folder itself, or a place outside it, is no sample copy.
  if (!below || below->empty()) return std::nullopt;
  const fs::path candidate = samples / *below->begin();
  auto products = store.products();
  if (!products) return std::nullopt;
  for (const model::Product& p : *products)
    // A copy shared with another product stays.
    if (p.id != id && fsx::inside(cleanup::real(p.root), candidate)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return std::nullopt;
  return candidate;
}

Result<std::optional<fs::path>> Context::sample_copy_to_remove(std::string_view id) const {
  model::Product product = PL_TRY(store.product(id));
  return sample_copy_of(product.root, id);
}

Result<uint64_t> Context::remove_keys(std::string_view id) {
  uint64_t count = 0;
  for (const std::string& account : secrets.accounts()) {
    // The whole product part must match: "env:app10:..." is not app1's.
    if (cleanup::env_secret_product(account) != id) continue;
    PL_TRY(secrets.delete_(account));
    ++count;
  }
  return count;
}

Result<cleanup::Removed> Context::remove_product(std::string_view id) {
  const model::Product product = PL_TRY(store.product(id));

  std::vector<jobs::JobRecord> owned = jobs->list(id, jobs::kNoLimit);
  for (jobs::JobRecord& r : add_jobs_of(jobs->list(std::nullopt, jobs::kNoLimit), {std::string(id)}))
    owned.push_back(std::move(r));
  for (const jobs::JobRecord& r : owned)
    if (jobs->runs_elsewhere(r))
      return std::unexpected(msg(fmt::format(
          "{} is busy: \"{}\" is running in the terminal or for an agent. Stop it, then remove {}.", product.name,
          r.title, product.name)));

  // Worked out while the product is still in the library.
  const std::optional<fs::path> sample = sample_copy_of(product.root, id);

  PL_TRY(store.remove_product(id));
  std::vector<std::string> job_ids;
  for (const jobs::JobRecord& r : owned) job_ids.push_back(r.id);
  std::vector<std::string> deleted_jobs = PL_TRY(jobs->delete_(job_ids));
  std::vector<std::string> removed_requests = PL_TRY(approvals.remove_for_product(id));
  const uint64_t secrets_removed = PL_TRY(remove_keys(id));

  cleanup::Removed removed;
  removed.products.emplace_back(id);
  if (sample) {
    std::error_code ec;
    fs::remove_all(*sample, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    removed.samples.push_back(*sample);
  }

  std::vector<std::string> forget = deleted_jobs;
  forget.insert(forget.end(), removed_requests.begin(), removed_requests.end());
  PL_TRY(forget_notified(forget));
  removed.jobs = deleted_jobs.size();
  removed.approvals = removed_requests.size();
  removed.secrets = secrets_removed;
  return removed;
}

}  // namespace pl
