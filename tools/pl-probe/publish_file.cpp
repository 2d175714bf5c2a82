// pl-probe publish file PRODUCT_ID VERSION NOTES INDEX FILES_JSON [--by app|cli|mcp] [--secret ACCOUNT=VALUE]...:
// files a publish request as the front ends do, on the store at
// PORTLARK_HOME (secrets in memory with PORTLARK_SECRETS=memory), for the
// command-line tests that then drive `portlark`; prints "{id} {already_waiting}".
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/publish.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"
#include "requester.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::flow::publish;

}  // namespace

int probe::area::publish_file(std::string_view, probe::Args a) {
  const auto p = probe::positional(a, {"--by", "--secret"});
  auto by = probe::requester(a);
  if (!by) return probe::fail(by.error());
  if (p.size() != 5) return probe::usage("publish");
  auto index = pl::text::read_u64(p[3]);
  if (!index) return probe::usage("publish");
  auto files = json::from_text<std::vector<pl::model::Artifact>>(p[4]);
  if (!files) return probe::fail(files.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  publish::FileAsk ask;
  ask.to = *index;
  ask.version = p[1];
  ask.notes = p[2];
  ask.files = std::move(*files);
  ask.requester = *by;
  auto filed = publish::file(*ctx, *product, std::move(ask));
  if (!filed) return probe::fail(filed.error());
  return probe::println(fmt::format("{} {}", filed->request.id, filed->already_waiting));
}
