#include "pl/jobs/record.hpp"

#include <gtest/gtest.h>

#include "pl/json/json.hpp"

namespace {

using pl::jobs::JobEvent;
using pl::jobs::JobKind;
using pl::jobs::JobRecord;
using pl::jobs::JobState;

JobRecord finished_record() {
  JobRecord r;
  r.id = "1700000000-0a1b2c3d";
  r.product_id = "demo";
  r.kind = JobKind::build;
  r.title = "Build Demo";
  r.state = JobState::succeeded;
  r.created = "2024-05-01T10:00:00Z";
  r.started = "2024-05-01T10:00:01Z";
  r.finished = "2024-05-01T10:02:00Z";
  r.summary = "1 file";
  r.artifacts.push_back({"/tmp/Demo.zip", "zip", pl::model::Platform::mac_o_s, 12, std::nullopt});
  r.data = pl::json::Value::object({{"targets", 1}});
  r.pid = 4242;
  r.pid_started = 1700000000123456ull;
  return r;
}

TEST(JobRecord, WritesEveryKeyInOrderAndReadsBack) {
  JobRecord r = finished_record();
  std::string text = pl::json::to_compact(r);
  EXPECT_EQ(text,
            R"({"id":"1700000000-0a1b2c3d","product_id":"demo","kind":"build","title":"Build Demo",)"
            R"("state":"succeeded","created":"2024-05-01T10:00:00Z","started":"2024-05-01T10:00:01Z",)"
            R"("finished":"2024-05-01T10:02:00Z","summary":"1 file","error":null,)"
            R"("artifacts":[{"path":"/tmp/Demo.zip","kind":"zip","platform":"mac_o_s","size":12,"sha256":null}],)"
            R"("data":{"targets":1},"pid":4242,"pid_started":1700000000123456,"agent":null})");
  auto back = pl::json::from_text<JobRecord>(pl::json::to_pretty(r));
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, r);
}

TEST(JobRecord, AsAValueOfTheCommandLineItListsItsKeysAlphabetically) {
  pl::json::set_object_order(pl::json::ObjectOrder::Sorted);
  const pl::json::Value v = pl::json::to_value(finished_record());
  pl::json::set_object_order(pl::json::ObjectOrder::Insertion);
  std::vector<std::string> keys;
  for (const auto& member : *v.as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent", "artifacts", "created", "data", "error", "finished", "id", "kind",
                                            "pid", "pid_started", "product_id", "started", "state", "summary",
                                            "title"}));
  EXPECT_EQ(pl::json::to_compact(v.find("artifacts")->as_array()->front()),
            R"({"kind":"zip","path":"/tmp/Demo.zip","platform":"mac_o_s","sha256":null,"size":12})");
}

TEST(JobRecord, OptionalKeysDefaultRequiredKeysDoNot) {
  auto min = pl::json::from_text<JobRecord>(
      R"({"id":"1-00000000","kind":"other","title":"t","state":"cancelled","created":"c","extra":[1]})");
  ASSERT_TRUE(min.has_value()) << min.error().display();
  EXPECT_FALSE(min->product_id || min->started || min->finished || min->pid || min->pid_started || min->agent);
  EXPECT_TRUE(min->artifacts.empty());
  EXPECT_TRUE(min->data.is_null());

  for (std::string key : {"id", "kind", "title", "state", "created"}) {
    auto v = pl::json::to_value(finished_record());
    v.as_object()->erase(key);
    auto r = pl::json::from_value<JobRecord>(v);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_NE(r.error().display().find("missing field `" + key + "`"), std::string::npos) << r.error().display();
  }

  auto deploy = pl::json::from_text<JobRecord>(
      R"({"id":"1-00000000","kind":"deploy","title":"t","state":"queued","created":"c"})");
  ASSERT_FALSE(deploy.has_value());
  EXPECT_NE(deploy.error().display().find(
                "unknown variant `deploy`, expected one of `import`, `build`, `package`, `sign`, `notarize`, "
                "`publish`, `release`, `check`, `other`"),
            std::string::npos)
      << deploy.error().display();
}

TEST(JobRecord, StatesAfterRunningAreFinal) {
  EXPECT_FALSE(pl::jobs::is_final(JobState::queued));
  EXPECT_FALSE(pl::jobs::is_final(JobState::running));
  EXPECT_TRUE(pl::jobs::is_final(JobState::succeeded));
  EXPECT_TRUE(pl::jobs::is_final(JobState::failed));
  EXPECT_TRUE(pl::jobs::is_final(JobState::cancelled));
  EXPECT_EQ(pl::jobs::state_word(JobState::cancelled), "cancelled");
  EXPECT_EQ(pl::jobs::kind_word(JobKind::notarize), "notarize");
}

TEST(JobRecord, JobIdForm) {
  for (std::string_view ok : {"1700000000-0a1b2c3d", "0-00000000", "12345678901234567890-ffffffff"})
    EXPECT_TRUE(pl::jobs::is_job_id(ok)) << ok;
  for (std::string_view bad : {"", "-0a1b2c3d", "1700000000-0A1B2C3D", "1700000000-0a1b2c3", "1700000000-0a1b2c3d0",
                               "../../x", "1700000000-0a1b2c3d/../x", "17000x0000-0a1b2c3d", "1700000000_0a1b2c3d",
                               "123456789012345678901-ffffffff", "1700000000-0a1b2c3g", " 1-00000000"})
    EXPECT_FALSE(pl::jobs::is_job_id(bad)) << bad;
}

TEST(JobEvent, TaggedByTypeAndReadsBack) {
  auto line = JobEvent::line("1-00000000", {pl::runner::Stream::err, ""});
  EXPECT_EQ(pl::json::to_compact(line), R"({"type":"line","job_id":"1-00000000","line":{"stream":"stderr","text":""}})");
  auto state = JobEvent::state(finished_record());
  std::string text = pl::json::to_compact(state);
  EXPECT_TRUE(text.starts_with(R"({"type":"state","job":{"id":"1700000000-0a1b2c3d",)")) << text;
  for (const auto& e : {line, state}) {
    auto back = pl::json::from_text<JobEvent>(pl::json::to_compact(e));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, e);
    EXPECT_EQ(pl::json::to_value(e), pl::json::to_value(*back));
  }
  EXPECT_FALSE(pl::json::from_text<JobEvent>(R"({"type":"progress"})").has_value());
}

}  // namespace
