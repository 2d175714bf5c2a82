// The project setup commands: the shareable setup file of a product's folder
// previewed, compared, saved and taken into the library.
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::body {

namespace {

namespace setup = flow::project_setup;

// Whether a folder about to be added carries a setup file, when it was saved
// and why it cannot be read; never fails.
json::Value preview_of(const std::filesystem::path& folder) {
  auto read = setup::read_noted(folder);
  json::Object out;
  out["exists"] = json::Value(!read || read->has_value());
  out["saved"] = read && *read && !(*read)->setup.saved.empty() ? json::Value((*read)->setup.saved) : json::Value();
  out["problem"] = read ? json::Value() : json::Value(text(read.error()));
  return json::Value(std::move(out));
}

// The product, then one operation of the setup library on it.
template <class Op>
Answer on_product(Call& call, Op op) {
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id, op](const std::shared_ptr<Context>& ctx) {
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    auto outcome = op(*ctx, *product);
    if (!outcome) return Answer::failure(text(outcome.error()));
    return Answer::success(json::to_value(*outcome));
  });
}

}  // namespace

Answer project_setup_preview(Call& call) {
  std::string path = call.arg<std::string>(0);
  return blocking([path] { return Answer::success(preview_of(path)); });
}

Answer project_setup_status(Call& call) {
  return on_product(call, [](Context& ctx, const model::Product& p) { return setup::status(ctx, p); });
}

Answer save_project_setup(Call& call) {
  return on_product(call, [](Context& ctx, const model::Product& p) { return setup::save(ctx, p); });
}

// Taking the file: with what the person was told before their yes, only
// while that still holds.
Answer load_project_setup(Call& call) {
  auto told = call.arg<std::optional<setup::LoadPreview>>(1);
  return on_product(call, [told = std::move(told)](Context& ctx, const model::Product& p) {
    return told ? setup::load(ctx, p, *told) : setup::load(ctx, p);
  });
}

// What taking the file will do, told before the person's yes.
Answer load_project_setup_preview(Call& call) {
  return on_product(call, [](Context& ctx, const model::Product& p) { return setup::load_preview(ctx, p); });
}

}  // namespace pl::desktop::body
