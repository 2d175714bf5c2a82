// Product, job and approval commands, and the guards the window's commands share.
#include "pl/desktop/shell_cmds.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop {

namespace {

constexpr uint64_t kDefaultJobs = 200;
constexpr uint64_t kMostJobs = 2000;
constexpr uint64_t kMostLogLines = 5000;

// White space, C0 and C1 controls and DEL: none of them belongs in an address
// handed to another program.
bool refused_in_address(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || text::is_unicode_space(c);
}

}  // namespace

std::string text(const Error& e) { return e.display(); }

std::expected<std::string, std::string> check_url(std::string_view url) {
  std::string_view trimmed = text::trim_unicode(url);
  size_t prefix = trimmed.starts_with("https://") ? 8 : trimmed.starts_with("http://") ? 7 : 0;
  bool good = prefix != 0 && trimmed.size() > prefix;
  for (size_t i = 0; good && i < trimmed.size();) good = !refused_in_address(text::decode_at(trimmed, i));
  if (!good) return std::unexpected(std::string(kOnlyWebAddresses));
  return std::string(trimmed);
}

std::expected<std::string, std::string> check_reveal(std::string_view path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return std::unexpected(std::string(kNotFullPath));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return std::unexpected(fmt::format("{} no longer exists.", path));
  return std::string(path);
}

std::expected<std::string, std::string> check_known_place(const Context& ctx, std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path item = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(fmt::format("{} no longer exists.", path));
  // Each known place, its links followed too, so a link inside one cannot lead out of it.
  const auto within = [&](const fs::path& place) {
    const fs::path real = fs::weakly_canonical(place, ec);
    return !ec && !real.empty() && fsx::inside(item, real);
  };
  if (within(ctx.root())) return std::string(path);
  if (auto products = ctx.store.products())
    for (const auto& product : *products) {
      // Its targets' outputs are patterns inside it, so the folder covers them.
      if (!product.root.empty() && within(product.root)) return std::string(path);
    }
  // What jobs made (a package's files, a build's): the file or folder, or the folder that holds a file.
  for (const auto& job : ctx.jobs->list(std::nullopt, kMostJobs))
    for (const auto& made : job.artifacts) {
      if (made.path.empty()) continue;
      if (within(made.path)) return std::string(path);
      if (fs::weakly_canonical(made.path.parent_path(), ec) == item && !ec) return std::string(path);
    }
  return std::unexpected(std::string(kNotKnownPlace));
}

namespace body {

Answer remove_product(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto removed = (*ctx)->remove_product(call.arg<std::string>(0));
  if (!removed) return Answer::failure(text(removed.error()));
  return Answer::success(nullptr);
}

Answer cancel_job(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return Answer::success((*ctx)->jobs->cancel(call.arg<std::string>(0)));
}

Answer list_jobs(Call& call) {
  auto product = call.arg<std::optional<std::string>>(0);
  uint64_t limit = std::min(call.arg<std::optional<uint64_t>>(1).value_or(kDefaultJobs), kMostJobs);
  return blocking(call.app().core(), [product, limit](const std::shared_ptr<Context>& ctx) {
    std::optional<std::string_view> of;
    if (product) of = *product;
    const std::vector<jobs::JobRecord> records = ctx->jobs->list(of, limit);
    json::Value out = json::to_value(records);
    // A run whose files are gone is said so, as the readiness report does:
    // the page does not count it as done.
    std::map<std::string, std::filesystem::path, std::less<>> roots;
    if (auto products = ctx->store.products())
      for (const model::Product& p : *products) roots.emplace(p.id, p.root);
    json::Array& list = *out.as_array();
    for (size_t i = 0; i < records.size(); ++i) {
      const jobs::JobRecord& job = records[i];
      const auto root = job.product_id ? roots.find(*job.product_id) : roots.end();
      if (jobs::files_gone(job, root != roots.end() ? root->second : std::filesystem::path()))
        list[i].as_object()->set("files_gone", json::Value(true));
    }
    return Answer::success(std::move(out));
  });
}

Answer job_log(Call& call) {
  std::string id = call.arg<std::string>(0);
  uint64_t most = std::min(call.arg<std::optional<uint64_t>>(1).value_or(kMostLogLines), kMostLogLines);
  return blocking(call.app().core(), [id, most](const std::shared_ptr<Context>& ctx) {
    if (most == 0) return Answer::success(json::Value(json::Array{}));
    return Answer::success(json::to_value(ctx->jobs->log(id, most)));
  });
}

Answer list_approvals(Call& call) {
  bool pending_only = call.arg<std::optional<bool>>(0).value_or(true);
  return blocking(call.app().core(), [pending_only](const std::shared_ptr<Context>& ctx) {
    return Answer::success(json::to_value(ctx->approvals.list(pending_only)));
  });
}

}  // namespace body

}  // namespace pl::desktop
