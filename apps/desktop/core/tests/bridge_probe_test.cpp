// The headless bridge and the one-call verb of pl-desktop-driver, as another
// process sees them.
#include <gtest/gtest.h>

#include "driver.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Store {
  testkit::TempDir dir;
  testkit::Env env() const {
    return {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"},
            {"PORTLARK_NO_SHELL_PATH", "1"}, {"HOME", dir.str()}};
  }
};

TEST(BridgeProbe, AnswersRefusalsAndBadLines) {
  Store s;
  const std::string input =
      R"({"id":1,"cmd":"list_releases","args":{}})"
      "\n"
      R"({"id":2,"cmd":"made_up","args":{}})"
      "\n"
      R"({"id":3,"cmd":"start_build","args":{"productId":"p","targetId":5,"env":null}})"
      "\n"
      R"({"id":4,"cmd":"check_for_updates"})"
      "\n"
      "not json\n"
      R"({"id":6,"args":{}})"
      "\n"
      R"({"id":"seven","cmd":"list_products"})"
      "\n"
      R"({"id":8,"cmd":"list_jobs","args":{"limit":1.5}})"
      "\n";
  auto r = desktoptest::run_driver({"bridge"}, s.env(), input);
  ASSERT_EQ(r.status, 0) << r.err;
  // Asynchronous commands answer when they end, so the order may differ.
  auto lines = testkit::lines(r.out);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      R"({"id":"seven","ok":[]})",
      R"({"id":1,"err":"invalid args `productId` for command `list_releases`: command list_releases missing required key productId"})",
      R"({"id":2,"err":"Command made_up not allowed by ACL"})",
      R"({"id":3,"err":"invalid args `targetId` for command `start_build`: invalid type: integer `5`, expected a string"})",
      R"({"id":4,"ok":null})",
      R"({"id":6,"err":"missing field `cmd`"})",
      R"({"id":8,"err":"invalid args `limit` for command `list_jobs`: invalid type: floating point `1.5`, expected u64"})",
      R"({"id":null,"err":"expected ident at line 1 column 2"})",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(BridgeProbe, AnswersTheWindowBuiltinsForPageTests) {
  Store s;
  const std::string input =
      R"({"id":1,"cmd":"app_version"})"
      "\n"
      R"({"id":2,"cmd":"event_ready"})"
      "\n"
      R"({"id":3,"cmd":"dialog_open","args":{"directory":true}})"
      "\n";
  auto plain = desktoptest::run_driver({"bridge"}, s.env(), input);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(testkit::lines(plain.out),
            (std::vector<std::string>{R"({"id":1,"ok":"0.1.0"})", R"({"id":2,"ok":null})", R"({"id":3,"ok":null})"}));

  auto env = s.env();
  env["PORTLARK_BRIDGE_PICK"] = R"(["/tmp/a","/tmp/b"])";
  auto picked = desktoptest::run_driver({"bridge"}, env, R"({"id":3,"cmd":"dialog_open"})" "\n");
  EXPECT_EQ(testkit::lines(picked.out), (std::vector<std::string>{R"({"id":3,"ok":["/tmp/a","/tmp/b"]})"}));
}

TEST(BridgeProbe, JobEventsFollowTheShownJobAndTheQuitEndsTheRun) {
  Store s;
  // No job is named, so only its state changes arrive.
  auto r = desktoptest::run_driver({"bridge"}, s.env(),
                                   R"({"id":1,"test_job":{"lines":3,"ms":0}})"
                                   "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  int states = 0;
  for (const auto& l : testkit::lines(r.out))
    if (l.starts_with(R"({"event")")) {
      EXPECT_NE(l.find(R"("type":"state")"), std::string::npos) << l;
      ++states;
    }
  EXPECT_EQ(states, 3) << r.out;  // queued, running, succeeded: the bridge waits for its test jobs
  EXPECT_NE(r.out.find(R"("state":"succeeded")"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.dir / "store/crash/running"));
  EXPECT_EQ(testkit::read_file(s.dir / "store/crash/quick"), "0");
}

TEST(BridgeProbe, LinesOfTheNamedJobArrive) {
  Store s;
  // The script starts the job, names it as soon as its id is answered, and
  // ends the input once the job succeeded. The job waits 150 ms before each
  // line, so the naming lands before its second line.
  const std::string script = R"SH(
set -e
coproc B { "$DRIVER" bridge; }
exec 5<&"${B[0]}" 6>&"${B[1]}"
eval "exec ${B[1]}>&-"
echo '{"id":1,"test_job":{"lines":3,"ms":150}}' >&6
while read -r line <&5; do
  echo "$line"
  case "$line" in
    '{"id":1,"ok":'*)
      id=$(printf '%s' "$line" | sed 's/^{"id":1,"ok":{"id":"\([^"]*\)".*/\1/')
      echo "{\"id\":2,\"cmd\":\"set_log_job\",\"args\":{\"jobId\":\"$id\"}}" >&6;;
    *'"state":"succeeded"'*) break;;
  esac
done
exec 6>&-
cat <&5
)SH";
  auto env = s.env();
  env["DRIVER"] = desktoptest::kDriver;
  auto r = testkit::run_program("/bin/bash", {"-c", script}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string id;
  bool line2 = false, line3 = false, set = false;
  for (const auto& l : testkit::lines(r.out)) {
    if (l.starts_with(R"({"id":1,"ok":)")) id = pl::json::parse_value(l)->as_object()->find("ok")->as_object()->find("id")->as_string()->c_str();
    if (l == R"({"id":2,"ok":null})") set = true;
    if (l.find(R"("type":"line")") != std::string::npos) {
      EXPECT_NE(l.find(R"({"event":"job-event","payload":{"type":"line","job_id":")" + id + "\""), std::string::npos) << l;
      line2 = line2 || l.find(R"("text":"line 2")") != std::string::npos;
      line3 = line3 || l.find(R"("text":"line 3")") != std::string::npos;
    }
  }
  EXPECT_TRUE(set) << r.out;
  EXPECT_TRUE(line2) << r.out;
  EXPECT_TRUE(line3) << r.out;
}

TEST(CallProbe, OneCallThenTheExit) {
  Store s;
  auto ok = desktoptest::run_driver({"call", "list_products", "{}"}, s.env());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "[]\n");
  EXPECT_FALSE(fs::exists(s.dir / "store/crash/running"));

  testkit::write_file(s.dir / "file", "a regular file");
  auto env = s.env();
  env["PORTLARK_HOME"] = (s.dir / "file").string();
  auto broken = desktoptest::run_driver({"call", "list_products", "{}"}, env);
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Portlark could not open its library: ")) << broken.err;
  auto cleared = desktoptest::run_driver({"call", "set_log_job", R"({"jobId":null})"}, env);
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "null\n");
}

}  // namespace
