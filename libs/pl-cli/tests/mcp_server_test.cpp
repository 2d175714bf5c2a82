// The MCP server in this process over two pipes: raw JSON lines in and out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/eco/agents/usage.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

#include "mcp_pipes.hpp"
#include "pl/library/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
namespace mcp = pl::cli::mcp;
using mcp_test::compact;
using mcp_test::Server;

TEST(McpServer, InitializeNegotiatesAndNamesTheAgent) {
  // Pins the length in bytes, so an edit that lengthens or shortens the instructions has to change
  // this number as well.
  EXPECT_EQ(mcp::kInstructions.size(), 954u);
  struct Case {
    std::string asked, settled;
  };
  // A revision the handshake knows is settled as asked. Whatever else is asked, newer, older or
  // empty, settles on 2025-11-25 instead of being refused.
  const Case cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
                        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
                        {"", "2025-11-25"}};
  for (const auto& c : cases) EXPECT_EQ(mcp::negotiate(c.asked), c.settled) << c.asked;

  Server s;
  s.start();
  // A ping is answered even before initialize, and a string id comes back as a string.
  s.send(R"({"jsonrpc":"2.0","id":"a","method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":"a","jsonrpc":"2.0","result":{}})");
  // Anything that needs a session is refused until the handshake, but the refusal does not end the
  // connection: initialize follows on the same pipes.
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(s.answer(), R"({"error":{"code":-32600,"message":"the connection is not initialized yet: send )"
                        R"(initialize first"},"id":1,"jsonrpc":"2.0"})");
  // Asks for a revision that negotiate does not grant, so the reply below must carry 2025-11-25.
  // The title differs from the name on purpose: the agent is found by the name.
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2026-07-28",)"
         R"("capabilities":{},"clientInfo":{"name":"claude-code","title":"Whatever","version":"2.0"}}})");
  json::Value init = s.next();
  EXPECT_EQ(compact(init["result"]["serverInfo"]), R"({"name":"Portlark","version":"0.1.0"})");
  EXPECT_EQ(compact(init["result"]["capabilities"]), R"({"tools":{}})");
  EXPECT_EQ(*init["result"]["protocolVersion"].as_string(), "2025-11-25");
  // The instructions are sent in the form said_on gives them for this host, so the raw constant is
  // not what a client reads.
  EXPECT_EQ(*init["result"]["instructions"].as_string(), pl::model::said_on(mcp::kInstructions));
  EXPECT_EQ(init["result"].as_object()->size(), 4u);
  // The client is the acting agent, and its use is on record.
  const auto agent = s.ctx.jobs->actor().get();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->id, "claude_code");
  // Jobs and approvals each keep an acting agent, and the handshake has to set both to the same
  // one.
  EXPECT_EQ(s.ctx.approvals.actor().get(), agent);
  EXPECT_TRUE(pl::agents::usage::last_used(s.ctx.root(), "claude_code"));
  const std::string file = testkit::read_file(s.ctx.root() / "agents/claude_code.json");
  // The stored file has a space after the colon, unlike the compact lines on the wire.
  EXPECT_NE(file.find(R"("client": "claude-code")"), std::string::npos) << file;

  s.send(R"({"jsonrpc":"2.0","id":3,"method":"server/discover"})");
  json::Value discover = s.next();
  // This list holds 2026-07-28 although initialize settles a request for it on 2025-11-25. So the
  // revisions that discovery names and those that negotiate grants are not the same set, and a
  // change to one does not cover the other.
  EXPECT_EQ(compact(discover["result"]["supportedVersions"]),
            R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])");
  // find gives null for an absent key, so this checks that discovery reports no settled revision.
  EXPECT_EQ(discover["result"].find("protocolVersion"), nullptr);
  EXPECT_TRUE(s.end());
  EXPECT_TRUE(s.after_stop_ran);
}

TEST(McpServer, ErrorsLeaveTheConnectionGoing) {
  Server s;
  s.start();
  s.initialize();
  // answer is only the beginning of the expected line. The parse error needs that, since the
  // parser's own words follow its fixed start; the other rows give the whole line.
  struct Case {
    std::string line, answer;
  };
  const Case cases[] = {
      {"{not json", R"({"error":{"code":-32700,"message":"Parse error: )"},
      {R"({"jsonrpc":"2.0"})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/list"})",
       R"({"error":{"code":-32601,"message":"prompts/list"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"no/such"})",
       R"({"error":{"code":-32601,"message":"no/such"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":["x"]})",
       R"({"error":{"code":-32602,"message":"tools/call params must be an object: {\"name\": <tool>, )"
       R"(\"arguments\": {...}}."},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":7}})",
       R"({"error":{"code":-32602,"message":"tools/call name must be a string, the tool to call."},"id":9,)"
       R"("jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"build","arguments":"x"}})",
       R"({"error":{"code":-32602,"message":"tools/call arguments must be an object of named values, not a )"
       R"(string, number or list."},"id":10,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"nosuch"}})",
       R"({"error":{"code":-32602,"message":"tool not found"},"id":11,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"get_product"}})",
       R"({"error":{"code":-32602,"message":"Bad arguments for get_product: missing field `product`. )"
       R"(Arguments of get_product: product (required)."},"id":12,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"tools/call needs params: {\"name\": <tool>, \"arguments\": )"
       R"({...}}."},"id":13,"jsonrpc":"2.0"})"},
  };
  // The rows share one connection, so each answer also proves that the error before it did not end
  // the session. An id is repeated when it can be used, as 4 is, and becomes null when it is
  // absent or a fraction such as 1.5.
  for (const auto& c : cases) {
    s.send(c.line);
    EXPECT_TRUE(s.answer().starts_with(c.answer)) << c.line;
  }
  // Notifications and responses are never answered: the next line is the ping's.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Cancels a request that was never made, which must be ignored without an error.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  // A response to nothing the server asked. It has an id but no method, so it must not be taken
  // for a faulty request. The empty line after it is skipped as well.
  s.send(R"({"jsonrpc":"2.0","id":"r","result":{}})");
  s.send("");
  // The ping works as a marker: were one of the lines above answered, that answer would be read in
  // its place. This proves silence without waiting for a timeout.
  s.send(R"({"jsonrpc":"2.0","id":14,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":14,"jsonrpc":"2.0","result":{}})");
}

TEST(McpServer, ToolResultsAndTheListing) {
  Server s;
  s.start();
  s.initialize();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  json::Value list = s.next();
  // A reference into list, not a copy, so list has to live as long as tools is used.
  json::Array& tools = *list["result"]["tools"].as_array();
  ASSERT_EQ(tools.size(), 28u);
  // The tools come in order of name, so the first and last pin both ends; the catalogue test below
  // holds the full list.
  EXPECT_EQ(*tools.front()["name"].as_string(), "add_build_target");
  EXPECT_EQ(*tools.back()["name"].as_string(), "withdraw_request");
  for (const auto& tool : tools) EXPECT_EQ(tool.as_object()->size(), 3u);
#if defined(__linux__)
  // Off a Mac, without the window here, the catalogue and the instructions
  // name neither the Mac's Keychain nor an app the person does not have.
  const std::string said = compact(list) + compact(mcp::server_info("2025-06-18"));
  for (std::string_view mac : {"Keychain", "Portlark app", "this Mac"})
    EXPECT_EQ(said.find(mac), std::string::npos) << mac;
#endif
  // A failed tool answers a failed result: its error as text and as structured content.
  s.send(s.call(2, "set_version", R"({"product":"x","version":"1.0.0"})"));
  json::Value r = s.next();
  // A tool's failure is a normal JSON-RPC result with isError set, not a protocol error, so the
  // agent gets to read it. The text is the structured content printed as JSON. The raw strings use
  // the delimiter j because the expected text itself contains a parenthesis followed by a quote,
  // which would end a plain one.
  EXPECT_EQ(compact(r["result"]),
            R"j({"content":[{"text":"{\"error\":\"not found: product x (list_products shows the products)\"}",)j"
            R"j("type":"text"}],"isError":true,"structuredContent":{"error":"not found: product x (list_products )j"
            R"j(shows the products)"}})j");
}

TEST(McpServer, AHugeArgumentIsNeverRepeatedWhole) {
  Server s;
  s.start();
  s.initialize();
  // Nearly six times the 1 MiB that the answer must stay below, so repeating the value even once
  // would break the bound.
  const std::string huge(6'000'000, 'p');
  const std::string shown = std::string(200, 'p') + "…";
  s.send(s.call(2, "get_product", R"({"product":")" + huge + R"("})"));
  const std::string line = s.line();
  EXPECT_LT(line.size(), size_t{1} << 20);
  auto r = json::parse_value(line).value();
  EXPECT_EQ(r["result"]["isError"], json::Value(true));
  const std::string error = *r["result"]["structuredContent"]["error"].as_string();
  EXPECT_NE(error.find(shown), std::string::npos) << error.substr(0, 400);
  // 200 characters and the ellipsis were found above; a run of 201 would mean that the cut came
  // late or that the value is also repeated elsewhere.
  EXPECT_EQ(error.find(std::string(201, 'p')), std::string::npos);
  // A huge name the arguments do not know is cut too, in the refusal of the call.
  s.send(s.call(3, "get_product", R"({"product":"x",")" + huge + R"(":1})"));
  const std::string refused = s.line();
  EXPECT_LT(refused.size(), 4096u) << refused.substr(0, 400);
  // The session goes on.
  s.send(s.call(4, "list_products"));
  // Both oversized calls used this connection, so a plain call must still work after them.
  auto listed = s.next();
  EXPECT_EQ(compact(listed["result"]["isError"]), "false");
}

TEST(McpResults, EchoesCutAndAnswersBounded) {
  // The spaces at both ends show that the value is matched without them. Matched with them, the
  // cut would keep only 199 v's and swallow the space before "abc" in the message below.
  const std::string long_value = " " + std::string(300, 'v') + " ";
  const json::Value args = json::Value::object({{"product", long_value}, {"short", "abc"}});
  // The boundary: 200 characters pass unchanged, and from 201 on the first 200 are kept and the
  // ellipsis added.
  EXPECT_EQ(mcp::echo(std::string(200, 'e')), std::string(200, 'e'));
  EXPECT_EQ(mcp::echo(std::string(201, 'e')), std::string(200, 'e') + "…");
  EXPECT_EQ(mcp::without_echoes("not found: product " + std::string(300, 'v') + " abc", args.as_object()),
            "not found: product " + std::string(200, 'v') + "… abc");
  // The limit of 10 counts bytes: the ellipsis takes three in UTF-8, which leaves room for seven
  // x's. Null arguments mean there is no echo to look for, and the limit still applies.
  EXPECT_EQ(mcp::without_echoes(std::string(50, 'x'), nullptr, 10), std::string(7, 'x') + "…");
  // An error made of anything else than the arguments still fits.
  auto big = mcp::bounded(mcp::done(std::unexpected(pl::msg(std::string(3'000'000, '"')))), nullptr);
  // Quotes are the costly case. Each becomes two bytes in the structured content and four in the
  // text, which is JSON inside JSON. The bound therefore has to hold for the printed answer, not
  // for the length of the message.
  EXPECT_LE(json::to_compact(big).size(), mcp::kMaxAnswerBytes);
  EXPECT_EQ(big["isError"], json::Value(true));
  // So does an answer: one over the limit is an error saying so.
  const auto large = mcp::done(json::Value::object({{"log", std::string(2'000'000, 'l')}}));
  auto answer = mcp::bounded(large, nullptr);
  EXPECT_EQ(compact(answer["structuredContent"]),
            R"({"error":"The answer would be larger than 1 MiB, so it was not sent. Ask for less."})");
  // From a tool that changed something it is no failure: asked again, the agent would make the change twice.
  auto saved = mcp::bounded(large, nullptr, true);
  // The third argument says that the call made a change, which turns the same oversized answer
  // from an error into a short success.
  EXPECT_EQ(saved["isError"], json::Value(false));
  EXPECT_EQ(compact(saved["structuredContent"]), R"({"message":"Saved; the answer was too large to send."})");
  const json::Value dry = json::Value::object({{"dry_run", true}});
  // A dry run changes nothing, even with a tool that otherwise does, so repeating it does no harm
  // and the error is the right answer again.
  EXPECT_EQ(mcp::bounded(large, dry.as_object(), true)["isError"], json::Value(true));
  const auto catalogue = mcp::build_catalogue();
  EXPECT_TRUE(catalogue.find("add_destination")->changes);
  EXPECT_FALSE(catalogue.find("job_log")->changes);
}

// A tool that waits for the test, for its call's cancellation or for the stop.
struct Gate {
  // Guards open and finished, which the tool threads and the test's own thread both use.
  std::mutex m;
  std::condition_variable cv;
  // Never set back, so calls made after release pass straight through.
  bool open = false;
  // Counts the calls that got past the wait, whether by release or by cancellation.
  int finished = 0;
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  // n is the total since the gate was made, not a number of further calls.
  void wait_finished(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return finished >= n; });
  }
};

// The operation keeps a reference to the gate, so the gate has to outlive the calls made through
// it. It ends in the same way when released and when cancelled, with a normal result, so a missing
// answer is the server's decision and not the tool's.
mcp::Operation gated(Gate& gate) {
  return [&gate](mcp::PortlarkMcp&, const json::Object*, const mcp::RequestContext& request) {
    // Registered before the lock below is taken, because the callback locks the same mutex: run on
    // this thread with the lock held, it would lock it twice. Being declared first, reg is also
    // destroyed last, after the lock is released.
    auto reg = request.cancel.on_cancel([&gate] {
      // Taking the lock before the notice keeps it from falling between the waiter's check and its
      // sleep, where it would be lost.
      std::lock_guard l(gate.m);
      gate.cv.notify_all();
    });
    std::unique_lock l(gate.m);
    gate.cv.wait(l, [&] { return gate.open || request.cancel.is_cancelled(); });
    ++gate.finished;
    // Wakes wait_finished, which sleeps on the same condition variable.
    gate.cv.notify_all();
    return mcp::done(json::Value::object({{"slow", true}}));
  };
}

TEST(McpServer, CallsRunApartAndAnswerOutOfOrder) {
  Server s;
  Gate gate;
  // The operations are replaced before start, while no call can be running. The tools keep their
  // names, so the calls below look like ordinary ones.
  s.handler.catalogue().set_operation("build", gated(gate));
  s.handler.catalogue().set_operation("list_jobs", [](mcp::PortlarkMcp&, const json::Object* args,
                                                      const mcp::RequestContext& request) {
    // Sent from inside the running call, so it must reach the client before that call's own
    // result.
    request.peer.notify("notifications/progress", json::Value::object({{"progress", 1}}));
    return mcp::done(json::Value::object({{"args", args != nullptr ? json::Value(*args) : json::Value()}}));
  });
  s.start();
  s.initialize();
  s.send(s.call(1, "build", R"({"product":"p"})"));
  s.send(s.call(2, "list_jobs", R"({"limit":3})"));
  // Call 1 is held at the gate, so the first line out comes from call 2. This fails if calls are
  // run one after another.
  EXPECT_EQ(s.answer(), R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})");
  json::Value second = s.next();
  EXPECT_EQ(compact(second["id"]), "2");
  EXPECT_EQ(compact(second["result"]["structuredContent"]), R"({"args":{"limit":3}})");
  // Answered while call 1 is still waiting, so a slow tool does not keep the server from reading.
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  gate.release();
  json::Value first = s.next();
  EXPECT_EQ(compact(first["id"]), "1");
  EXPECT_EQ(compact(first["result"]["isError"]), "false");
}

TEST(McpServer, CancelledCallsAreNotAnswered) {
  Server s;
  Gate gate;
  s.handler.catalogue().set_operation("build", gated(gate));
  s.start();
  s.initialize();
  s.send(s.call(1, "build", R"({"product":"p"})"));
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"no"}})");
  // Waits until the cancelled tool is past its gate. Only then does the ping's answer, coming
  // first, say something about the call not being answered.
  gate.wait_finished(1);
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // A call still running when the stop signal comes is cancelled and never answered.
  s.send(s.call(3, "build", R"({"product":"p"})"));
  // Lines are read in order, so the answer to this ping shows that call 3 was taken in before the
  // stop is sent.
  s.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
  // One byte in the stop pipe is the stop signal; the input stays open.
  ASSERT_EQ(::write(s.stop[1], "x", 1), 1);
  EXPECT_TRUE(s.end(false));
  // Calls 1 and 3. The gate is never released in this test, so both can only have ended through
  // cancellation.
  EXPECT_EQ(gate.finished, 2);
  EXPECT_EQ(s.line(), "");
}

// The end of the input is no stop: a call already read runs to its end and
// is answered before the connection ends.
TEST(McpServer, ACallRunningWhenTheInputEndsIsAnswered) {
  Server s;
  Gate gate;
  s.handler.catalogue().set_operation("build", gated(gate));
  s.start();
  s.initialize();
  s.send(s.call(1, "build", R"({"product":"p"})"));
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":2,"jsonrpc":"2.0","result":{}})");  // the call is running, held at the gate
  // Closed while the call is still held, and only then released. The other way round the call
  // could finish before the input ends, and the test would prove nothing.
  s.close_input();
  gate.release();
  EXPECT_TRUE(s.end(false));
  EXPECT_EQ(gate.finished, 1);
  // Read after the connection has ended: the answer was written before that and waits in the pipe.
  const std::string answered = s.answer();
  EXPECT_TRUE(answered.starts_with(R"({"id":1,"jsonrpc":"2.0","result":)")) << answered;
  EXPECT_NE(answered.find("slow"), std::string::npos) << answered;
  EXPECT_TRUE(s.after_stop_ran);
}

TEST(McpServer, BatchesOnlyInTheirRevision) {
  Server s;
  s.start();
  // The revision decides: the same kind of array gets Invalid Request in the error test above,
  // which uses the default handshake.
  s.initialize("2025-03-26");
  s.send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
         R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"}])");
  // Three messages give two answers: the notification has none, and the unknown method gets its
  // error in its place without spoiling the ping.
  EXPECT_EQ(s.answer(), R"([{"id":1,"jsonrpc":"2.0","result":{}},)"
                        R"({"error":{"code":-32601,"message":"prompts/list"},"id":2,"jsonrpc":"2.0"}])");
  // An empty batch is answered by one bare error object with a null id, not by an array.
  s.send("[]");
  EXPECT_EQ(s.answer(), R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
  // A batch of notifications only has no answer.
  s.send(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(s.answer(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

TEST(McpServer, TheEndOfAConnection) {
  {
    Server s;
    s.start();
    auto r = s.end();
    // Input that ends before initialize is a failure. The check is fatal because the error is read
    // from r next.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "connection closed: initialize request");
    EXPECT_TRUE(s.after_stop_ran);  // the jobs are stopped on every path
    EXPECT_EQ(s.line(), "");
  }
  {
    Server s;
    s.start();
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(s.answer(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_FALSE(s.end());  // a ping is no handshake
  }
  {
    // The stop signal ends a connection with success.
    Server s;
    s.start();
    s.initialize();
    // Unlike the two cases above, the handshake is done here, and the stop signal is not treated
    // as an error.
    ASSERT_EQ(::write(s.stop[1], "x", 1), 1);
    EXPECT_TRUE(s.end(false));
  }
}

TEST(McpServer, UsageIsWrittenAtMostEveryThirtySeconds) {
  // The fake clock is in place before the server is made, so the time of the first write comes
  // from it too and moves only when the test advances it.
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped(clock);
  Server s;
  s.start();
  s.initialize("2025-06-18", "my tool");
  // A client that is not a known agent gets a file made from its name: "my tool" becomes
  // client-my-tool.
  const fs::path file = s.ctx.root() / "agents/client-my-tool.json";
  auto last = [&] { return testkit::read_file(file); };
  const std::string at_start = last();
  clock.advance(std::chrono::seconds(10));
  s.send(s.call(1, "list_products"));
  (void)s.next();
  // Ten seconds after the first write, so nothing new is written. The call's answer was read
  // first, so the call has been handled by now.
  EXPECT_EQ(last(), at_start);
  clock.advance(std::chrono::seconds(19));  // 29 seconds
  s.send(s.call(2, "list_products"));
  (void)s.next();
  EXPECT_EQ(last(), at_start);
  // The time counts from the last write, not the last call: this is 31 seconds after initialize
  // but only 2 after the previous call, and the file must change.
  clock.advance(std::chrono::seconds(2));  // 31 seconds
  s.send(s.call(3, "nosuch"));  // a call that then fails counts too
  (void)s.next();
  const std::string later = last();
  EXPECT_NE(later, at_start);
  // initialize always writes.
  clock.advance(std::chrono::seconds(1));
  // One second after the last write, well inside the thirty seconds, yet it is written. The
  // second's advance also makes the new content differ.
  s.initialize("2025-06-18", "my tool");
  EXPECT_NE(last(), later);
}

TEST(McpResults, DoneWritesTildeInTextKeysOnly) {
  const char* old = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", "/home/ann", 1);
  auto answer = json::parse_value(
      R"({"action":{"a":["/home/ann/y"]},"message":"Built /home/ann/App","notes":["/home/ann/x"],)"
      R"("root":"/home/ann/App","list":[{"why":"/home/ann/w","path":"/home/ann/p"}],"n":1})");
  ASSERT_TRUE(answer);
  json::Value r = mcp::done(*answer);
  // Keys decide, not values: message, notes, why and everything inside action are shortened, while
  // root and path keep the full folder, so they still work as paths. The keys come back sorted,
  // which is why list stands before message.
  EXPECT_EQ(compact(r["structuredContent"]),
            R"({"action":{"a":["~/y"]},"list":[{"path":"/home/ann/p","why":"~/w"}],"message":"Built ~/App",)"
            R"("n":1,"notes":["~/x"],"root":"/home/ann/App"})");
  EXPECT_EQ(compact(r["isError"]), "false");
  // The text is printed from the already shortened content, so the two forms cannot disagree.
  EXPECT_EQ(*(*r["content"].as_array())[0]["text"].as_string(), json::to_compact(r["structuredContent"]));
  json::Value e = mcp::done(std::unexpected(pl::msg("no file /home/ann/a")));
  EXPECT_EQ(compact(e), R"({"content":[{"text":"{\"error\":\"no file ~/a\"}","type":"text"}],"isError":true,)"
                        R"("structuredContent":{"error":"no file ~/a"}})");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(McpResults, BadCallReasons) {
  struct Case {
    // No value means that params is missing altogether, which has its own reason; it reaches the
    // function as a null pointer.
    std::optional<std::string> params;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, R"(tools/call needs params: {"name": <tool>, "arguments": {...}}.)"},
      {"[]", R"(tools/call params must be an object: {"name": <tool>, "arguments": {...}}.)"},
      {"\"x\"", R"(tools/call params must be an object: {"name": <tool>, "arguments": {...}}.)"},
      {"{}", "tools/call needs a name: the tool to call (a string)."},
      {R"({"name":null})", "tools/call name must be a string, the tool to call."},
      {R"({"name":"b","arguments":[1]})",
       "tools/call arguments must be an object of named values, not a string, number or list."},
      {R"({"name":"b","arguments":false})",
       "tools/call arguments must be an object of named values, not a string, number or list."},
      {R"({"name":"b","arguments":null})", R"(tools/call params could not be read: use {"name": <tool>, "arguments": {...}}.)"},
      {R"({"name":"b"})", R"(tools/call params could not be read: use {"name": <tool>, "arguments": {...}}.)"},
  };
  // The reasons go from the outside in: params present, an object, a name, the name a string, then
  // the arguments. A call where none of these is wrong, such as a plain name or null arguments,
  // gets the general sentence at the end.
  for (const auto& c : cases) {
    std::optional<json::Value> v;
    if (c.params) v = *json::parse_value(*c.params);
    EXPECT_EQ(mcp::bad_call_reason(v ? &*v : nullptr), c.reason) << c.params.value_or("-");
  }
}

TEST(McpCatalogue, TwentyEightToolsWithTheirRecordsSchemas) {
  const mcp::Catalogue c = mcp::build_catalogue();
  const std::vector<std::string> names = c.names();
  // In order of name. A new tool needs its place here, and the count of 28 in the listing test has
  // to change with it.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "add_build_target", "add_destination", "add_product", "approval_status", "build",
                       "cancel_job", "changelog", "ci_files", "ci_init", "detect", "drop_build_target",
                       "edit_build_target", "explain_failure", "get_product", "job_log", "job_status",
                       "list_destinations", "list_jobs", "list_products", "package", "project_setup", "readiness",
                       "request_notarize", "request_publish", "save_project_setup", "set_version", "update_key",
                       "withdraw_request"}));
  const auto* product = c.find("get_product");
  // Compares addresses, not content: tools that take the same arguments share one schema object.
  for (const char* t : {"readiness", "project_setup", "save_project_setup", "list_destinations"})
    EXPECT_EQ(c.find(t)->input_schema.get(), product->input_schema.get()) << t;
  // A tool without arguments still has a schema, an object with no properties named.
  EXPECT_EQ(compact(*c.find("list_products")->input_schema),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");
  EXPECT_EQ(c.find("add_product")->description,
            "Add a product to the library from a folder, a ready-made build or a GitHub repository. Adding the "
            "same folder again refreshes it. The product is marked as added by you.");
  EXPECT_TRUE(c.find("readiness")->description.ends_with(
      "Ramplark audit (Ramplark is Tovik Labs' app that audits web sites), demo assets, destinations. Each item "
      "has a state (ready, attention, blocked, skipped), a detail and the next action."));
  // The description depends on the host, so the remark about Mac files is expected only elsewhere.
  if (pl::model::this_host() != pl::model::Host::mac)
    EXPECT_NE(c.find("ci_init")->description.find("(Mac files need a Mac: Portlark takes none from CI)"),
              std::string::npos);
  // An unknown name gives null instead of an error, so the caller has to check before using the
  // result.
  EXPECT_EQ(c.find("nosuch"), nullptr);
}

}  // namespace
