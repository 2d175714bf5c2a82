// The dispatch's time limit against providers that answer late: the caller
// gets the took-longer sentence soon after the limit, and the late call is
// stopped (the request aborted, the helper's process group ended).
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include "pl/ai/dispatch.hpp"
#include "pl/ai/local.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::ai;
namespace fs = std::filesystem;

using Steady = std::chrono::steady_clock;

TEST(DispatchRace, HostedProviderPastTheLimit) {
  testkit::HttpServer server;
  testkit::Reply late{200, {}, R"({"content":[{"type":"text","text":"late"}]})"};
  // Far past the limit, so a loaded machine's slow start cannot pass for the
  // answer arriving; the server lets go of it when the test ends.
  late.delay = std::chrono::seconds(60);
  server.on("POST", "/v1/messages", late);
  AiSettings settings;
  settings.provider = ProviderKind::anthropic;
  settings.base_urls[ProviderKind::anthropic] = server.url("");
  auto secrets = pl::secrets::Secrets::memory();
  ASSERT_TRUE(secrets.set("ai:anthropic", "k1234"));
  const auto started = Steady::now();
  auto r = complete(settings, "s", "p", secrets, std::chrono::milliseconds(2000));
  EXPECT_LT(Steady::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(r.error().display(), "Anthropic took longer than 2 seconds. Try again or choose another provider.");
}

class LocalLate : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  AiSettings settings;
  void SetUp() override {
    const fs::path model = dir / "models" / std::string(local::entry().file);
    testkit::write_file(model, "");
    fs::resize_file(model, local::entry().size);
    settings.provider = ProviderKind::local;
    settings.local_dir = dir / "models";
    settings.local_helper = dir / "pl-llm";
    testkit::write_exec_script(dir / "pl-llm", fmt::format("echo $$ > '{}/pid'\nsleep 60", dir.str()));
  }
  bool helper_gone() const {
    const int pid = std::stoi(testkit::read_file(dir / "pid"));
    return testkit::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
  }
};

TEST_F(LocalLate, DispatchLimitStopsTheHelper) {
  auto secrets = pl::secrets::Secrets::memory();
  const auto started = Steady::now();
  auto r = complete(settings, "s", "p", secrets, std::chrono::milliseconds(1500));
  EXPECT_LT(Steady::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.error().display(), "Built-in model took longer than 1 seconds. Try again or choose another provider.");
  EXPECT_TRUE(helper_gone());
}

TEST_F(LocalLate, OwnLimit) {
  auto r = local::complete(settings, "s", "p", {}, std::chrono::milliseconds(1000));
  EXPECT_EQ(r.error().display(), "The built-in model took longer than 1 seconds.");
  EXPECT_TRUE(helper_gone());
}

}  // namespace
