// pl-probe publish request ...: files a publish request on the store at
// PORTLARK_HOME, for tests that then run it from another process. ARTIFACT is
// an Artifact as JSON; --secret ACCOUNT=VALUE needs PORTLARK_SECRETS=memory (or =file with XDG_CONFIG_HOME set).
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/store_checks.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;

int request(probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 3) return probe::usage("publish");
  auto index = pl::text::read_u64(p[1]);
  if (!index) return probe::usage("publish");
  std::vector<pl::model::Artifact> files;
  for (const auto& text : probe::options(a, "--file")) {
    auto file = json::from_text<pl::model::Artifact>(text);
    if (!file) return probe::fail(file.error());
    files.push_back(std::move(*file));
  }
  // The requester's word read as the JSON string its record holds.
  auto by = json::from_text<pl::approvals::Requester>("\"" + probe::option(a, "--by").value_or("cli") + "\"");
  if (!by) return probe::fail(by.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  auto filed = publish::request_publish_with(*ctx, *product, *index, p[2], std::move(files),
                                             probe::option(a, "--notes").value_or(""), *by,
                                             probe::options(a, "--extra"), probe::option(a, "--target"));
  if (!filed) return probe::fail(filed.error());
  return probe::println(filed->request.id + (filed->already_waiting ? " waiting" : " new"));
}

}  // namespace

int probe::area::publish_request(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret", "--file", "--notes", "--by", "--extra", "--target"});
  if (verb == "request") return request(a, p);
  return probe::usage("publish");
}
