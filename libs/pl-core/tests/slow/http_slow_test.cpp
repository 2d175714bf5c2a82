// One deadline per send, and stopping a send from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "pl/net/http.hpp"
#include "pl/runner/cancel.hpp"
#include "testkit/http_server.hpp"

namespace {

namespace http = pl::http;
using Kind = http::Failure::Kind;

TEST(HttpSlow, OneDeadlineAcrossRedirects) {
  testkit::HttpServer server;
  server.on("/a", {.status = 302, .headers = {{"Location", "/b"}}, .delay = std::chrono::milliseconds(600)});
  server.on("/b", {.delay = std::chrono::milliseconds(600)});
  auto c = http::Client::create({.total = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(c);
  auto start = std::chrono::steady_clock::now();
  auto a = c->send({.url = server.url("/a")});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::timeout);
  // Well below two full limits: the second request had only what was left.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST(HttpSlow, StopToken) {
  testkit::HttpServer server;
  server.on("/wait", {.delay = std::chrono::seconds(20)});
  auto c = http::Client::create({.total = std::chrono::seconds(30)});
  ASSERT_TRUE(c);
  pl::runner::CancelToken stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto a = c->send({.url = server.url("/wait")}, &stop);
  canceller.join();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::cancelled);
  // Far sooner than the server's 20 s or the 30 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
