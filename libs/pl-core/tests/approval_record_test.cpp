// Approval records, plans, steps and own-command steps: their JSON forms and
// the settings an own step is built from.
#include <gtest/gtest.h>

#include <map>

#include "pl/approvals/record.hpp"
#include "pl/json/json.hpp"

namespace {

namespace ap = pl::approvals;
namespace json = pl::json;

const std::string kOldRecord = R"({"id":"ap-0123456789","product_id":"app","action":"build",
  "payload":{"target_id":"app","env":null,"hash":"x"},
  "plan":{"title":"Build","destination":"This Mac","steps":[{"description":"make"}],"irreversible":false},
  "requested_by":"cli","state":"pending","created":"2024-05-01T10:00:00Z","extra":1})";

TEST(ApprovalRecord, OldRecordReadsWithNullsAndIsWrittenWithEveryKey) {
  auto a = json::from_text<ap::Approval>(kOldRecord);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_FALSE(a->decided || a->job_id || a->agent || a->error || a->note);
  EXPECT_TRUE(a->plan.files.empty());
  EXPECT_TRUE(a->plan.notes.empty());
  EXPECT_EQ(json::to_compact(*a),
            R"({"id":"ap-0123456789","product_id":"app","action":"build",)"
            R"("payload":)" + json::to_compact(a->payload) + "," +
            R"("plan":{"title":"Build","destination":"This Mac",)"
            R"("steps":[{"description":"make","command":null,"request":null}],)"
            R"("files":[],"irreversible":false,"notes":[]},)"
            R"("requested_by":"cli","state":"pending","created":"2024-05-01T10:00:00Z",)"
            R"("decided":null,"job_id":null,"agent":null,"error":null,"note":null})");
}

TEST(ApprovalRecord, UnreadableRecords) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("state":"pending")", R"("state":"waiting")"},
      {R"("requested_by":"cli")", R"("requested_by":"desktop")"},
      {R"("created":"2024-05-01T10:00:00Z",)", ""},
      {R"("payload":{"target_id":"app","env":null,"hash":"x"},)", ""},
      {R"("requested_by":"cli",)", R"("requested_by":"cli","state":"approved",)"},  // a key twice
  };
  for (const auto& [from, to] : cases) {
    std::string text = kOldRecord;
    text.replace(text.find(from), from.size(), to);
    EXPECT_FALSE(json::from_text<ap::Approval>(text)) << to;
  }
  std::string no_plan = kOldRecord;
  size_t p = no_plan.find("\"plan\"");
  no_plan.erase(p, no_plan.find("\"requested_by\"") - p);
  EXPECT_FALSE(json::from_text<ap::Approval>(no_plan));
}

TEST(ApprovalRecord, OptionalPartsOfPlansAndSteps) {
  ap::OwnStep own = ap::OwnStep::from_settings("Shop", [](std::string_view) { return std::nullopt; });
  ap::PlanStep step;
  step.description = "s";
  step.own = own;
  ap::Plan plan;
  plan.title = "t";
  plan.destination = "d";
  plan.steps = {step};
  EXPECT_EQ(json::to_compact(plan),
            R"({"title":"t","destination":"d","steps":[{"description":"s","command":null,"request":null,)"
            R"("own":{"destination":"Shop","rollback":"","env":"","account":"","minutes":30,"scope":"",)"
            R"("check_url":""}}],"files":[],"irreversible":false,"notes":[]})");
  plan.release_notes = "Fixes";
  plan.steps[0].own->pins = {{"/p/run.sh", std::string(64, 'a')}};
  auto back = json::from_text<ap::Plan>(json::to_compact(plan));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, plan);
  EXPECT_NE(json::to_compact(plan).find(R"("pins":[{"path":"/p/run.sh")"), std::string::npos);
  auto nulls = json::from_text<ap::Plan>(
      R"({"title":"t","destination":"d","steps":[{"description":"s","own":null}],"irreversible":true,"release_notes":null})");
  ASSERT_TRUE(nulls) << nulls.error().display();
  EXPECT_FALSE(nulls->release_notes);
  EXPECT_FALSE(nulls->steps[0].own);
}

TEST(ApprovalRecord, ScenarioJobOnlyFromAStringInAnObject) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"scenario_job":"1714557600-0a1b2c3d","x":1})", "1714557600-0a1b2c3d"},
      {R"({"x":1,"scenario_job":"j"})", "j"},
      {R"({"scenario_job":1714557600})", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {R"(["scenario_job"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [payload, want] : cases) {
    ap::Approval a;
    a.payload = *json::parse_value(payload);
    EXPECT_EQ(a.scenario_job(), want) << payload;
  }
}

TEST(ApprovalRecord, IdForm) {
  EXPECT_TRUE(ap::is_approval_id("ap-0123456789"));
  EXPECT_TRUE(ap::is_approval_id("ap-abcdef0123"));
  for (const char* bad : {"ap-012345678", "ap-01234567890", "ap-ABCDEF0123", "ap-../../../x", "xp-0123456789", ""})
    EXPECT_FALSE(ap::is_approval_id(bad)) << bad;
}

// Who asked, as the person reads it: over MCP it always says so, whatever
// the client calls itself.
TEST(ApprovalRecord, AskedBySaysMcpWhateverTheClientCallsItself) {
  using R = ap::Requester;
  struct Case {
    R by;
    std::optional<std::string> agent;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R::cli, {}, "the terminal"},
           {R::app, {}, "the app"},
           {R::mcp, {}, "an agent over MCP"},
           {R::mcp, "An agent", "an agent over MCP"},
           {R::mcp, "Claude Code", "an agent over MCP, calling itself \"Claude Code\""},
           {R::mcp, "the terminal", "an agent over MCP, calling itself \"the terminal\""},
           {R::mcp, "the app", "an agent over MCP, calling itself \"the app\""},
       }) {
    ap::Approval a;
    a.requested_by = c.by;
    if (c.agent) a.agent = pl::model::AgentRef{"client", *c.agent, std::nullopt};
    EXPECT_EQ(ap::asked_by(a), c.want);
  }
}

TEST(OwnStep, MinutesFromTheSetting) {
  const std::pair<std::string, uint64_t> cases[] = {
      {" 45 ", 45}, {"+45", 45}, {"100000", 100000}, {"18446744073709551615", 18446744073709551615ull},
      {"45m", 30}, {"0", 30}, {"-1", 30}, {"", 30}, {"4.5", 30}, {"+", 30}, {"18446744073709551616", 30},
  };
  for (const auto& [text, want] : cases) {
    std::map<std::string, std::string> settings{{"timeout_minutes", text}};
    EXPECT_EQ(ap::OwnStep::from_settings("d", ap::exact_settings(settings)).minutes, want) << '"' << text << '"';
  }
  ap::OwnStep huge;
  huge.minutes = UINT64_MAX;
  EXPECT_GT(huge.limit().count(), 0);
  EXPECT_EQ(ap::OwnStep{}.limit(), std::chrono::minutes(30));
}

TEST(OwnStep, SettingsAreLookedUpInOrderAndOnlyTheSixKeysReachTheRecord) {
  std::vector<std::string> asked;
  std::map<std::string, std::string> settings{{"rollback", "undo\n"}, {"env", "TOKEN"}, {"scope", "   "},
                                              {"check_url", "https://x"}, {"publish", "ship"}};
  auto exact = ap::exact_settings(settings);
  auto step = ap::OwnStep::from_settings("Shop", [&](std::string_view k) {
    asked.emplace_back(k);
    return exact(k);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"rollback", "env", "account", "timeout_minutes", "scope", "check_url"}));
  EXPECT_EQ(step.rollback, "undo\n");
  EXPECT_EQ(step.scope, "   ");
  EXPECT_EQ(json::to_compact(step).find("ship"), std::string::npos);
  auto trimmed = ap::OwnStep::from_settings("Shop", ap::trimmed_settings(settings));
  EXPECT_EQ(trimmed.rollback, "undo");
  EXPECT_EQ(trimmed.scope, "");
  EXPECT_EQ(trimmed.account, "");
  EXPECT_EQ(trimmed.minutes, 30u);
  // An approved rollback rebuilt from unchanged settings is the same step.
  std::map<std::string, std::string> spaced{{"rollback", " undo "}, {"timeout_minutes", " 45 "}};
  EXPECT_EQ(ap::OwnStep::from_settings("Shop", ap::trimmed_settings(spaced)),
            ap::OwnStep::from_settings("Shop", ap::trimmed_settings(spaced)));
}

TEST(PlanStep, SecretVariablesAreMasked) {
  pl::model::CommandSpec c("deploy", {"--prod"});
  c.env = {{"TOKEN", "s3cret"}, {"REGION", "eu"}};
  auto step = ap::PlanStep::run("Deploy", c, std::vector<std::string>{"TOKEN", "MISSING"});
  EXPECT_EQ(step.command->env.at("TOKEN"), "••••");
  EXPECT_EQ(step.command->env.at("REGION"), "eu");
  EXPECT_FALSE(step.command->env.contains("MISSING"));
  EXPECT_EQ(json::to_compact(step).find("s3cret"), std::string::npos);
}

}  // namespace
