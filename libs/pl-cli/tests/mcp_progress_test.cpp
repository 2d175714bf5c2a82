// Progress notifications on a fake clock: which lines go out, with what
// progress values and messages, and the token exactly as the client sent it.
#include <gtest/gtest.h>

#include <mutex>

#include "mcp_pipes.hpp"
#include "pl/base/clock.hpp"
#include "pl/cli/mcp/progress.hpp"
#include "pl/library/context.hpp"

namespace {

namespace json = pl::json;
namespace mcp = pl::cli::mcp;
using mcp_test::compact;
using std::chrono::milliseconds;

// What a peer was handed, in order.
struct Sent {
  // Guards messages: the peer's callback may run on another thread than the test that reads them.
  std::mutex mutex;
  std::vector<json::Value> messages;
  // Returns a copy, so a test can walk the list without the lock while more messages arrive.
  std::vector<json::Value> all() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// The peer keeps a reference to sent, so sent must be declared before the Progress that uses it
// and outlive it.
mcp::RequestContext call(Sent& sent, std::optional<json::Value> token) {
  mcp::RequestContext r;
  r.peer = mcp::Peer([&sent](const json::Value& m) {
    std::lock_guard lock(sent.mutex);
    sent.messages.push_back(m);
  });
  if (token) r.meta = json::Value::object({{"progressToken", *token}});
  return r;
}

// (progress, message) of each notification.
std::vector<std::pair<double, std::string>> items(const std::vector<json::Value>& messages) {
  // Each message must have params with a progress number and a message text, since they are read
  // without a check.
  std::vector<std::pair<double, std::string>> out;
  for (const auto& m : messages) {
    const json::Value& p = *m.find("params");
    EXPECT_EQ(p.find("total"), nullptr);
    out.emplace_back(*p.find("progress")->as_f64(), *p.find("message")->as_string());
  }
  return out;
}

TEST(McpProgress, SendsAtMostOneLineEvery250Milliseconds) {
  // e200 is 200 characters but 400 bytes. It must pass whole, which shows that the cut counts
  // characters and not bytes.
  const std::string x300(300, 'x'), e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xc3\xa9";
    return s;
  }();
  struct Step {
    int after_ms;
    std::string text;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string finish;
    std::vector<std::pair<double, std::string>> sent;
  };
  // l1 comes at 1 ms and l10 at 10 ms, so only l1 is sent; the finish then counts as the eleventh
  // item, and l10 is never sent.
  std::vector<Step> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({1, "l" + std::to_string(i)});
  // The progress value counts lines received, not lines sent. In the first case l2 to l5 come at
  // 25 to 100 ms and are held back, l6 comes at 300 ms and goes out as 6, and the finish is 7. A
  // finish does not wait for the 250 ms and takes the place of a line still held.
  const Case cases[] = {
      {"five lines in 100 ms, a sixth 300 ms after the first",
       {{0, "l1"}, {25, "l2"}, {25, "l3"}, {25, "l4"}, {25, "l5"}, {200, "l6"}},
       "Built",
       {{1, "l1"}, {6, "l6"}, {7, "Built"}}},
      {"the finish right after ten lines", ten, "done", {{1, "l1"}, {11, "done"}}},
      {"no line at all", {}, "Built", {{1, "Built"}}},
      {"249 ms is too soon, 250 ms is not", {{0, "a"}, {249, "b"}, {1, "c"}}, "end", {{1, "a"}, {3, "c"}, {4, "end"}}},
      {"lines cut to 200 characters, the finish whole",
       {{0, x300}, {300, e200}},
       x300,
       {{1, std::string(200, 'x')}, {2, e200}, {3, x300}}},
  };
  for (const auto& c : cases) {
    pl::clock::FakeClock fake;
    // The fake clock is in place before Progress is made, so the times it works with are those the
    // steps set.
    pl::clock::ScopedClock scoped(fake);
    Sent sent;
    mcp::Progress progress(call(sent, json::Value("t1")));
    for (const auto& step : c.steps) {
      fake.advance(milliseconds(step.after_ms));
      progress.line(step.text);
    }
    progress.finish(c.finish);
    // Read right after finish with no waiting, so finish must have handed everything over before
    // it returns.
    EXPECT_EQ(items(sent.all()), c.sent) << c.name;
  }
}

TEST(McpProgress, TheTokenComesBackAsSentAndWithoutOneNothingIsSent) {
  struct Case {
    std::optional<json::Value> token;
    std::string wire;  // the one notification, "" for none
  };
  // A string or number token comes back with its type kept: 7, not "7". A bool or an object counts
  // as no token.
  const Case cases[] = {
      {json::Value("t1"), R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"done",)"
                          R"("progress":1.0,"progressToken":"t1"}})"},
      {json::Value(7), R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"done",)"
                       R"("progress":1.0,"progressToken":7}})"},
      {std::nullopt, ""},
      {json::Value(true), ""},
      {json::Value::object({{"id", "t"}}), ""},
  };
  for (const auto& c : cases) {
    Sent sent;
    mcp::Progress progress(call(sent, c.token));
    progress.finish("done");
    const auto messages = sent.all();
    EXPECT_EQ(messages.empty() ? std::string() : compact(messages.at(0)), c.wire);
    EXPECT_LE(messages.size(), 1u);
  }
  // Counted all the same.
  Sent sent;
  mcp::Progress progress(call(sent, std::nullopt));
  progress.line("a");
  progress.line("b");
  EXPECT_EQ(progress.count(), 2.0);
}

TEST(McpProgress, DroppedWithoutFinishStillSendsWhatWasQueued) {
  Sent sent;
  {
    mcp::Progress progress(call(sent, json::Value("t")));
    progress.line("only");
  }
  // The queued line may go out on another thread, so this polls instead of reading once.
  ASSERT_TRUE(testkit::wait_until([&] { return sent.all().size() == 1; }));
  EXPECT_EQ(items(sent.all()), (std::vector<std::pair<double, std::string>>{{1, "only"}}));
}

}  // namespace
