// The job verbs of pl-probe, run as a child the way an outsider runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/testkit.hpp"

namespace {

const std::string kCut = " ... [line cut at 64 KB]";

std::string record_json(const std::string& id, const std::string& kind, const std::string& created,
                        const std::string& extra = "") {
  return R"({"id":")" + id + R"(","kind":")" + kind + R"(","title":"t","state":"running","created":")" + created +
         "\"" + extra + "}";
}

TEST(JobProbe, LongLineIsWrittenAndReadBackCut) {
  testkit::TempDir t;
  auto log = (t / "j.log").string();
  auto w = testkit::run_probe({"joblog", "write", log, "out", std::string(70000, 'a')});
  ASSERT_EQ(w.status, 0) << w.err;
  auto r = testkit::run_probe({"joblog", "read", log, "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stdout " + std::string(65536, 'a') + kCut + "\n");
}

TEST(JobProbe, ListPutsTheGreaterIdFirstAndLeavesOutUnknownKinds) {
  testkit::TempDir t;
  testkit::write_file(t / "jobs/100-aaaaaaaa.json", record_json("100-aaaaaaaa", "build", "2024-05-01T10:00:00Z"));
  testkit::write_file(t / "jobs/100-bbbbbbbb.json", record_json("100-bbbbbbbb", "package", "2024-05-01T10:00:00Z"));
  testkit::write_file(t / "jobs/100-cccccccc.json", record_json("100-cccccccc", "deploy", "2024-05-01T10:00:00Z"));
  auto r = testkit::run_probe({"jobs", "list"}, {{"PORTLARK_HOME", t.str()}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = r.out.find("\"100-bbbbbbbb\"");
  auto a = r.out.find("\"100-aaaaaaaa\"");
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(b, a);
  EXPECT_EQ(r.out.find("100-cccccccc"), std::string::npos);
}

TEST(JobProbe, OwnerOfAReapedChildIsNotAlive) {
  testkit::TempDir t;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::string id = "100-aaaaaaaa";
  testkit::write_file(t / "jobs" / (id + ".json"),
                      record_json(id, "build", "2024", ",\"pid\":" + std::to_string(child)));
  testkit::Env env{{"PORTLARK_HOME", t.str()}};
  auto r = testkit::run_probe({"jobs", "owner-alive", id}, env);
  EXPECT_EQ(r.out, "false\n") << r.err;
  auto self = record_json(id, "build", "2024", ",\"pid\":" + std::to_string(::getpid()));
  EXPECT_EQ(testkit::run_probe({"jobs", "owner-alive", self}, env).out, "true\n");
  auto bad = testkit::run_probe({"jobs", "get", "../../x"}, env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "not found: job ../../x\n");
}

}  // namespace
