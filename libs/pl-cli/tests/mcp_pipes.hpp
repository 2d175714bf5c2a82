#pragma once
// The MCP server of this process on a thread of its own, reached through two
// pipes as a client would: JSON lines in, JSON lines out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <optional>
#include <string>

#include "pl/cli/mcp/server.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace mcp_test {

namespace fs = std::filesystem;
namespace json = pl::json;
namespace mcp = pl::cli::mcp;

// The value as compact JSON with its keys sorted at every level.
inline std::string compact(const json::Value& v) {
  json::Value sorted = v;
  std::function<void(json::Value&)> sort = [&](json::Value& x) {
    if (auto* o = x.as_object()) {
      o->sort_keys();
      for (auto& [k, m] : *o) sort(m);
    } else if (auto* a = x.as_array()) {
      for (auto& m : *a) sort(m);
    }
  };
  sort(sorted);
  return json::to_compact(sorted);
}

// A server on a thread of its own, reached through two pipes.
struct Server {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  mcp::PortlarkMcp handler{ctx};
  int to_server[2] = {-1, -1};
  int from_server[2] = {-1, -1};
  int stop[2] = {-1, -1};
  std::future<pl::Status> served;
  std::string buffer;
  bool after_stop_ran = false;

  Server() = default;
  void start() {
    ASSERT_EQ(::pipe2(to_server, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_server, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    served = std::async(std::launch::async, [this] {
      return mcp::serve(handler, to_server[0], from_server[1], stop[0], [this] { after_stop_ran = true; });
    });
  }
  ~Server() {
    close_input();
    if (served.valid()) served.wait();
    for (int fd : {to_server[0], from_server[0], from_server[1], stop[0], stop[1]})
      if (fd >= 0) ::close(fd);
  }
  void send(std::string_view line) {
    std::string l(line);
    l += '\n';
    ASSERT_EQ(::write(to_server[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (to_server[1] >= 0) ::close(to_server[1]);
    to_server[1] = -1;
  }
  // The outcome once the server has ended; its output is closed after it, so
  // whatever it wrote can be read to the end.
  pl::Status end(bool close = true) {
    if (close) close_input();
    pl::Status st = served.get();
    ::close(from_server[1]);
    from_server[1] = -1;
    return st;
  }
  // The next line the server wrote, or "" when none came (a safeguard only).
  std::string line() {
    while (true) {
      if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      pollfd p{from_server[0], POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(from_server[0], chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  json::Value next() {
    auto v = json::parse_value(line());
    EXPECT_TRUE(v) << "no answer";
    return v ? *v : json::Value();
  }
  // The answer as compact JSON with sorted keys.
  std::string answer() { return compact(next()); }
  void initialize(std::string_view version = "2025-06-18", std::string_view client = "claude-code") {
    send(fmt::format(R"({{"jsonrpc":"2.0","id":0,"method":"initialize","params":{{"protocolVersion":"{}",)"
                     R"("capabilities":{{}},"clientInfo":{{"name":"{}","version":"1"}}}}}})",
                     version, client));
    (void)next();
  }
  std::string call(int id, std::string_view tool, std::string_view arguments = "{}") {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                       id, tool, arguments);
  }
  // One tool call, answered before the next is sent.
  struct Outcome {
    json::Value content;  // structuredContent
    bool failed = false;
    std::string error() const {
      const json::Value* v = content.as_object() ? content.as_object()->find("error") : nullptr;
      const std::string* e = v ? v->as_string() : nullptr;
      return failed && e ? *e : "(no error: " + json::to_compact(content) + ")";
    }
  };
  int next_id = 1000;
  Outcome tool(std::string_view name, std::string_view arguments = "{}") {
    send(call(next_id++, name, arguments));
    json::Value reply = next();
    json::Value* result = reply.as_object() ? reply.as_object()->find("result") : nullptr;
    if (result == nullptr || result->as_object() == nullptr) {
      ADD_FAILURE() << "no tool result: " << json::to_compact(reply);
      return {};
    }
    return {(*result)["structuredContent"], (*result)["isError"].as_bool().value_or(false)};
  }
};

}  // namespace mcp_test
