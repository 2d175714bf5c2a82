// pl-probe llm as a child: the request as parsed, fitting and cleaning.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

TEST(LlmProbe, Verbs) {
  auto r = testkit::run_probe({"llm", "parse", R"({"model_path":"m","prompt":"hi"})"});
  EXPECT_EQ(r.out, R"({"model_path":"m","system":"","prompt":"hi","max_tokens":1024,"temperature":0.699999988079071})"
                   "\n");
  r = testkit::run_probe({"llm", "parse", R"({"model_path":"","prompt":" \n "})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The request has an empty prompt.\n");

  testkit::TempDir t;
  testkit::write_file(t / "p.txt", std::string(5000, 'a') + std::string(5000, 'b'));
  r = testkit::run_probe({"llm", "fit", (t / "p.txt").string(), "1000", "2"});
  EXPECT_EQ(r.out, std::string(920, 'a') +
                       "\n\n[Portlark cut part of this text here to fit the model's memory.]\n\n" +
                       std::string(920, 'b'));
  EXPECT_EQ(testkit::run_probe({"llm", "strip-think", "a<think>x</think>b<think>y"}).out, "ab\n");
  EXPECT_EQ(testkit::run_probe({"llm", "has-switch", "x enable_thinking"}).out, "true\n");
  EXPECT_EQ(testkit::run_probe({"llm", "budget", "4096", "4096"}).out, "4096 2048 1984\n");
  EXPECT_EQ(testkit::run_probe({"llm", "budget", "x", "1"}).status, 2);
}

}  // namespace
