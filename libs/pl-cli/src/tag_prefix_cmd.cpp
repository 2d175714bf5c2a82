// `portlark tag-prefix`: what a product's version tags start with, set or
// shown, with a warning when another product of the same git repository
// would make the same tags.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/products.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

constexpr std::string_view kExampleVersion = "1.2.0";

Result<int> tag_prefix(const store::Store& store, std::string_view query, const std::optional<std::string>& prefix,
                       bool json) {
  const model::Product product = prefix ? PL_TRY(flow::products::set_tag_prefix(store, query, *prefix))
                                        : PL_TRY(flow::products::find_product(store, query));
  const std::vector<model::Product> library = PL_TRY(store.products());
  std::vector<std::string> clashes;
  for (const model::Product* other : product.tag_clashes(library)) clashes.push_back(other->id);
  const std::string example = product.tag_for(kExampleVersion);
  const std::string now = product.effective_tag_prefix();

  if (json) {
    json::Object answer;
    answer["success"] = true;
    answer["product"] = product.id;
    answer["tag_prefix"] = now;
    answer["example"] = example;
    answer["changed"] = prefix.has_value();
    answer["same_tags_as"] = json::to_value(clashes);
    print_json(json::Value(std::move(answer)));
    return 0;
  }
  std::string out =
      fmt::format("{}: tags start with {} (version {} is {}).\n", sink::one_line(product.name), sink::one_line(now),
                  kExampleVersion, sink::one_line(example));
  if (!clashes.empty())
    out += fmt::format(
        "It shares a repository and this prefix with {}: give one its own, for example portlark tag-prefix {} {}-v.\n",
        fmt::join(clashes, ", "), product.id, product.id);
  sink::out(out);
  return 0;
}

}  // namespace

Result<int> tag_prefix_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  return tag_prefix(ctx.store, args.text("product"), args.get("prefix"), args.flag("json"));
}

}  // namespace pl::cli
