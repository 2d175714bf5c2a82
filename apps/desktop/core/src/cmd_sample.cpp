// The sample commands: the sample that ships inside the application added as
// a product, and its shipped build commands approved.
#include "pl/base/paths.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/sample.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop::body {

namespace {

// The shipped sample's project in the resources folder. Where that folder
// lacks it, the copy step's sentence names the place it was looked for on
// this machine; only a program that cannot read its own path falls back to
// the install's relative place.
std::filesystem::path shipped_sample() {
#if defined(__APPLE__)
  std::filesystem::path root = "Contents/Resources/sample";
#else
  std::filesystem::path root = "share/portlark/sample";
#endif
  if (auto dir = paths::resources_dir()) root = *dir / "sample";
  return root / "extension";
}

}  // namespace

Answer add_sample(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto record = flow::sample::add_sample(**ctx, shipped_sample());
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer allow_sample_build(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto allowed = flow::sample::allow_shipped_builds(**ctx, call.arg<std::string>(0), shipped_sample());
  if (!allowed) return Answer::failure(text(allowed.error()));
  return Answer::success(nullptr);
}

}  // namespace pl::desktop::body
