// `portlark changelog`: the changes since the last release as release notes
// (Markdown on standard output), with the version Conventional Commits ask
// for on standard error, so redirecting the output keeps only the notes.
#include <fmt/format.h>

#include <cstdio>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"
#include "pl/store/names.hpp"

#include "handlers.hpp"

namespace pl::cli {

Result<int> changelog_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, args.text("product")));
  PL_TRY(flow::products::ensure_folder(product, false));
  const std::optional<std::string> from = args.get("from");
  const release::Changelog log = PL_TRY(flow::release::changes_since_release(
      ctx, product, from ? std::optional<std::string_view>(*from) : std::nullopt));
  std::optional<release::Suggestion> suggestion;
  if (product.version) suggestion = flow::release::suggest_for(ctx, product.id, *product.version, log);

  if (args.flag("json")) {
    json::Value answer = json::to_value(log);
    answer["suggested_version"] = suggestion ? json::Value(suggestion->version) : json::Value();
    answer["suggested_reason"] = suggestion ? json::Value(suggestion->reason) : json::Value();
    answer["tag_prefix"] = product.effective_tag_prefix();
    print_json(json::sorted_deep(std::move(answer)));
    return 0;
  }
  // Commit messages are outside text: shown escaped, so none moves the cursor.
  sink::out(release::changelog::render_markdown(log, "Unreleased", store::local_date()));
  if (suggestion && !log.first_release)
    sink::err(fmt::format("\nNext version by Conventional Commits: {}\n", suggestion->line()));
  return 0;
}

}  // namespace pl::cli
