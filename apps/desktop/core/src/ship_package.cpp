// Packaging from the window: the formats a product can take, packaging runs
// and the notarize requests they need, the store-readiness checks over the
// newest files, and the bill of materials.
#include "pl/desktop/ship_package.hpp"

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/flow/sample.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/compliance.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/sbom.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

using package::start::PackageRequest;
using jobs::JobKind;

PackageRequest fill_input(const Context& ctx, const model::Product& product, PackageRequest request) {
  if (request.format != "zip" || request.input) return request;
  const auto built = flow::sample::newest_artifacts(*ctx.jobs, product.id, {JobKind::build});
  const bool made_app = std::ranges::any_of(
      built, [](const model::Artifact& a) { return a.kind == "app" || a.path.extension() == ".app"; });
  if (made_app || fsx::is_dir(package::formats::expected_app(product))) return request;
  for (const auto& artifact : built) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::status(artifact.path, ec))) {
      request.input = artifact.path;
      break;
    }
  }
  return request;
}

namespace body {

namespace {

// The product and the request as the page sent it, with the input filled in.
struct Asked {
  std::shared_ptr<Context> ctx;
  model::Product product;
  PackageRequest request;
};

Result<Asked> asked(Call& call) {
  auto ctx = PL_TRY(call.app().core().context());
  model::Product product = PL_TRY(ctx->store.product(call.arg<std::string>(0)));
  PackageRequest request = fill_input(*ctx, product, call.arg<PackageRequest>(1));
  return Asked{std::move(ctx), std::move(product), std::move(request)};
}

}  // namespace

Answer package_formats(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  return Answer::success(json::to_value(package::formats::formats_for(*product)));
}

Answer start_package(Call& call) {
  auto a = asked(call);
  if (!a) return Answer::failure(text(a.error()));
  auto record = package::start::start_package(*a->ctx, a->product.id, std::move(a->request));
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer request_notarize(Call& call) {
  auto a = asked(call);
  if (!a) return Answer::failure(text(a.error()));
  if (auto problem =
          package::start::notarize_identity_check(a->request.sign_identity, a->product, approvals::Requester::app))
    return Answer::failure(std::move(*problem));
  auto filed =
      package::start::request_notarize_once(*a->ctx, a->product.id, a->request, approvals::Requester::app);
  if (!filed) return Answer::failure(text(filed.error()));
  json::Object out;
  out["approval"] = json::to_value(filed->request);
  out["already_waiting"] = json::Value(filed->reused);
  return Answer::success(json::Value(std::move(out)));
}

Answer compliance(Call& call) {
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    auto files = flow::sample::newest_artifacts(*ctx->jobs, id, {JobKind::build});
    auto packaged = flow::sample::newest_artifacts(*ctx->jobs, id, {JobKind::package, JobKind::notarize});
    files.insert(files.end(), packaged.begin(), packaged.end());
    return Answer::success(json::to_value(package::compliance::compliance(*product, files)));
  });
}

Answer write_sbom(Call& call) {
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    // The project files' version goes into the name; a refresh that fails
    // leaves the stored one.
    auto refreshed = detect::refresh::refresh_version(ctx->store, id);
    auto product = refreshed ? Result<model::Product>(std::move(refreshed->product)) : ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    auto written = package::sbom::write_sbom(product->root, product->name, product->version.value_or("dev"),
                                             package::formats::default_out_dir(*product));
    if (!written) return Answer::failure(text(written.error()));
    return Answer::success(json::Value(text::from_utf8_lossy(written->native())));
  });
}

}  // namespace body

}  // namespace pl::desktop
