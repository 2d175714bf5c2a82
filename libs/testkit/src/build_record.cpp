#include "testkit/build_record.hpp"

#include <gtest/gtest.h>

#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace testkit {

std::string record_build(pl::Context& ctx, const std::string& product_id, const std::string& target_id, bool ok,
                         std::vector<pl::model::Artifact> artifacts, std::optional<std::string> version) {
  namespace jobs = pl::jobs;
  auto end = pl::json::Value::object({{"target", target_id}, {"target_id", target_id}});
  if (version) end["version"] = pl::json::Value(*version);
  auto r = ctx.jobs->spawn_with(product_id, jobs::JobKind::build, "Build", false,
                                pl::json::Value::object({{"target_id", target_id}}),
                                [=](jobs::JobCtx) -> pl::Result<jobs::JobOutput> {
                                  if (!ok) return std::unexpected(pl::with_data("Build failed: see the log", end));
                                  return jobs::JobOutput{"Built", artifacts, end};
                                });
  EXPECT_TRUE(r) << r.error().display();
  if (!r) return "";
  EXPECT_TRUE(ctx.jobs->wait(r->id));
  return r->id;
}

}  // namespace testkit
