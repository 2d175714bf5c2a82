#pragma once
// A finished CI collection of a product, of the form the CI files job leaves:
// a job of kind other whose data names the step, the version and the commit
// the files were built for.
#include <gtest/gtest.h>

#include "pl/flow/ci/records.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

inline void record_ci(pl::Context& ctx, const std::string& product_id, const std::string& version,
                      const std::string& commit, std::vector<pl::model::Artifact> files) {
  const std::string step(pl::flow::ci::kStep);
  const auto data = pl::json::Value::object({{"step", step}, {"version", version}, {"commit", commit}});
  auto record = ctx.jobs->spawn_with(product_id, pl::jobs::JobKind::other, "Files from CI", false,
                                     pl::json::Value::object({{"step", step}}),
                                     [files = std::move(files), data](pl::jobs::JobCtx) {
                                       return pl::Result<pl::jobs::JobOutput>(
                                           pl::jobs::JobOutput{"Collected", files, data});
                                     });
  ASSERT_TRUE(record) << record.error().display();
  ASSERT_TRUE(ctx.jobs->wait(record->id));
}
