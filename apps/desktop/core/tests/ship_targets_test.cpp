// Build targets from the window: the target form, a target's own command
// list, the target rows, and builds started in process.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/host.hpp"
#include "pl/store/store.hpp"
#include "ship_home.hpp"

namespace {

using desktoptest::text_of;
using shiptest::Home;
using shiptest::str;
namespace json = pl::json;
namespace fs = std::filesystem;

const json::Value& target0(const json::Value& product) { return product.find("targets")->as_array()->at(0); }

// The window's App on a temporary store holding "demo" with its folder.
struct Window {
  desktoptest::Started s;
  fs::path root = s.dir / "demo";
  Window() {
    fs::create_directories(root);
    EXPECT_TRUE(s.app->core().ctx()->store.save_product(shiptest::demo(root)));
  }
  std::string stored() const { return json::to_compact(json::to_value(*s.app->core().ctx()->store.product("demo"))); }
  // The answer's value; a failure fails the test.
  json::Value ok(const std::string& cmd, const std::string& args) {
    auto a = s.call(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args << "\n" << text_of(a);
    return a.value;
  }
  // The failure's text; an answer fails the test.
  std::string failure(const std::string& cmd, const std::string& args) {
    auto a = s.call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args;
    return text_of(a);
  }
};

TEST(ShipTargets, TheFormAddsAndChangesATarget) {
  Window w;
  auto added = w.ok("save_new_build_target",
                    R"({"productId":"demo","form":{"run":"make dist","platform":"  ","outputs":["dist","  ",""],"x":1}})");
  // Named after its program: a second one would be "make dist 2".
  EXPECT_EQ(json::to_compact(target0(added)),
            R"({"id":"make-dist","name":"make dist","platform":"web","stack":{"other":"Your build command"},)"
            R"("build":[{"program":"make","args":["dist"],"cwd":"","env":{}}],"outputs":["dist"],"requires":["make"],)"
            R"("enabled":true})");

  const std::string before = w.stored();
  EXPECT_TRUE(w.failure("save_new_build_target", R"({"productId":"demo","form":{"run":"make","platform":"toaster"}})")
                  .starts_with("toaster is not a platform"));
  EXPECT_EQ(w.failure("save_new_build_target", R"({"productId":"demo","form":{"name":"x"}})"),
            "invalid args `form` for command `save_new_build_target`: missing field `run`");
  EXPECT_EQ(w.stored(), before);

  // A folder given moves the commands; none keeps it; a blank one is the product's own.
  fs::create_directories(w.root / "web");
  struct Step {
    std::string form, cwd, name;
  };
  const Step steps[] = {
      {R"({"run":"npm run build","folder":" web/ ","name":" Site "})", "web", "Site"},
      {R"({"run":"npm test","name":"  ","folder":null})", "web", "Site"},
      {R"({"run":"npm test","folder":"  "})", "", "Site"},
  };
  for (const auto& step : steps) {
    auto saved = w.ok("save_build_target", R"({"productId":"demo","targetId":"make-dist","form":)" + step.form + "}");
    const auto& build = target0(saved).find("build")->as_array()->at(0);
    EXPECT_EQ(str(build, "cwd"), step.cwd) << step.form;
    EXPECT_EQ(str(target0(saved), "name"), step.name) << step.form;
  }

  w.ok("save_new_build_target", R"({"productId":"demo","form":{"run":"cargo build","name":"Tool","platform":"cli"}})");
  auto off = w.ok("save_target_enabled", R"({"productId":"demo","targetId":"make-dist","enabled":false})");
  EXPECT_EQ(json::to_compact(*target0(off).find("enabled")), "false");
  auto left = w.ok("delete_build_target", R"({"productId":"demo","targetId":"tool"})");
  EXPECT_EQ(left.find("targets")->as_array()->size(), 1u);

  // A key given twice is refused before the command runs.
  Home h;
  h.product();
  EXPECT_EQ(h.failure("save_new_build_target", R"({"productId":"demo","form":{"run":"a","run":"b"}})"),
            "invalid args `form` for command `save_new_build_target`: duplicate field `run`");
}

TEST(ShipTargets, ACommandListIsCheckedBeforeItReplacesTheTargetsCommands) {
  Window w;
  w.ok("save_new_build_target", R"({"productId":"demo","form":{"run":"make","outputs":["out"]}})");
  auto call = [&](const std::string& commands, const std::string& target = "make") {
    return w.s.call("save_build_commands",
                    R"({"productId":"demo","targetId":")" + target + R"(","commands":)" + commands + "}");
  };
  const std::string before = w.stored();
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "A target needs at least one command."},
      {R"([{"program":"make"},{"program":"   "}])", "Every command needs a program to run."},
      {R"([{"program":"make","cwd":"../x"}])", "The folder ../x must be inside the product (a path like apps/desktop)."},
      {R"([{"program":"make","cwd":" /abs// "}])", "The folder /abs must be inside the product (a path like apps/desktop)."},
      {R"([{"program":"make","cwd":"a/../b"}])", "The folder a/../b must be inside the product (a path like apps/desktop)."},
  };
  for (const auto& [commands, sentence] : refused) {
    auto a = call(commands);
    EXPECT_FALSE(a.ok) << commands;
    EXPECT_EQ(text_of(a), sentence) << commands;
  }
  EXPECT_EQ(text_of(call(R"([{"program":"make"}])", "Custom build")), "Demo has no target Custom build.");
  EXPECT_EQ(w.stored(), before);

  const std::pair<std::string, std::string> cleaned[] = {
      {R"([{"program":" make ","args":[" a "],"cwd":" apps/web/// ","env":{"K":" v "}}])",
       R"([{"program":"make","args":[" a "],"cwd":"apps/web","env":{"K":" v "}}])"},
      {R"([{"program":"make","cwd":"/"},{"program":"true"}])",
       R"([{"program":"make","args":[],"cwd":"","env":{}},{"program":"true","args":[],"cwd":"","env":{}}])"},
  };
  for (const auto& [commands, stored] : cleaned) {
    auto a = call(commands);
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(json::to_compact(*target0(a.value).find("build")), stored);
    EXPECT_EQ(json::to_compact(*target0(a.value).find("outputs")), R"(["out"])");
    EXPECT_FALSE(str(a.value, "updated").empty());
  }
}

TEST(ShipTargets, RowsShowDisplayNamesWhatIsMissingAndTheCommandLine) {
  Home h;
  h.product(R"("targets":[)"
            R"({"id":"a","name":"App","platform":"cli","stack":{"other":"x"},"build":[{"program":"no-such-tool-q","args":["x y"]}]},)"
            R"({"id":"b","name":"App","platform":"cli","stack":{"other":"x"},"build":[{"program":"true","cwd":"sub"}]},)"
            R"({"id":"c","name":"App","platform":"cli","stack":{"other":"x"},"build":[{"program":"sips"}]},)"
            R"({"id":"d","name":"App","platform":"cli","stack":{"other":"x"},"build":[{"program":"xcrun"}]},)"
            R"({"id":"e","name":"App","platform":"cli","stack":{"other":"x"},"build":[{"program":"./tools/x"}]}],)");
  auto rows = h.ok("build_targets", R"({"productId":"demo"})");
  ASSERT_TRUE(rows.as_array());
  ASSERT_EQ(rows.as_array()->size(), 5u);
  // A script of the project is looked for where its command runs.
  EXPECT_EQ(str(rows.as_array()->at(4).find("missing")->as_array()->at(0), "name"), "./tools/x");
  const auto& a = rows.as_array()->at(0);
  const auto& b = rows.as_array()->at(1);
  EXPECT_NE(str(*a.find("target"), "name"), str(*b.find("target"), "name"));
  EXPECT_EQ(str(*a.find("target"), "id"), "a");
  EXPECT_EQ(str(a, "command_line"), "no-such-tool-q 'x y'");
  EXPECT_EQ(str(b, "command_line"), "(cd sub && true)");
  EXPECT_EQ(str(a.find("missing")->as_array()->at(0), "name"), "no-such-tool-q");
  EXPECT_TRUE(b.find("missing")->as_array()->empty());
  EXPECT_TRUE(a.find("needs_host")->is_null() && b.find("needs_host")->is_null());
  // Off a Mac no install brings a program only macOS has: the row says the target needs macOS.
  if (pl::model::this_host() != pl::model::Host::mac) {
    const auto& c = rows.as_array()->at(2);
    const auto& d = rows.as_array()->at(3);
    EXPECT_EQ(str(c.find("missing")->as_array()->at(0), "only_on_macos"),
              "sips comes only with macOS. Needs macOS or a macOS CI runner.");
    EXPECT_EQ(str(c, "needs_host"), "macos");
    EXPECT_EQ(str(d, "needs_host"), "macos");
    EXPECT_EQ(a.find("missing")->as_array()->at(0).find("only_on_macos"), nullptr);
  }
  auto stored = json::parse_value(h.stored());
  ASSERT_TRUE(stored);
  for (const auto& t : *stored->find("targets")->as_array()) EXPECT_EQ(str(t, "name"), "App");
  EXPECT_EQ(h.failure("build_targets", R"({"productId":"gone"})"), "not found: product gone");
}

TEST(ShipTargets, ABuildStartsWithBlankEnvironmentAsNone) {
  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  auto p = shiptest::demo(s.dir.path());
  for (auto [id, program, args] : {std::tuple{"ok", "true", std::vector<std::string>{}},
                                   std::tuple{"slow", "sleep", std::vector<std::string>{"30"}}}) {
    pl::model::Target t;
    t.id = id;
    t.name = id;
    t.platform = pl::model::Platform::cli;
    t.build = {pl::model::CommandSpec(program, args)};
    p.targets.push_back(t);
  }
  ASSERT_TRUE(ctx->store.save_product(p));
  for (const auto& t : p.targets) ASSERT_TRUE(pl::recipe::allow(*ctx, p, t, std::nullopt));

  auto started = s.call("start_build", R"({"productId":"demo","targetId":"ok","env":"  "})");
  ASSERT_TRUE(started.ok) << desktoptest::text_of(started);
  const std::string id = str(started.value, "id");
  EXPECT_EQ(str(started.value, "kind"), "build");
  ASSERT_TRUE(testkit::wait_until([&] {
    auto r = ctx->jobs->get(id);
    return r && pl::jobs::is_final(r->state);
  }));
  EXPECT_EQ(ctx->jobs->get(id)->state, pl::jobs::JobState::succeeded);
  EXPECT_FALSE(s.call("start_build", R"({"productId":"demo","targetId":"ok","env":"staging"})").ok);

  // The answer comes while the build still runs.
  auto slow = s.call("start_build", R"({"productId":"demo","targetId":"slow"})");
  ASSERT_TRUE(slow.ok) << desktoptest::text_of(slow);
  EXPECT_FALSE(pl::jobs::is_final(ctx->jobs->get(str(slow.value, "id"))->state));
  s.call("cancel_job", R"({"id":")" + str(slow.value, "id") + R"("})");

  // Changed commands are saved without a request; the build asks when it starts.
  ASSERT_TRUE(s.call("save_build_commands", R"({"productId":"demo","targetId":"ok","commands":[{"program":"false"}]})").ok);
  EXPECT_TRUE(ctx->approvals.list(true).empty());
  EXPECT_FALSE(s.call("start_build", R"({"productId":"demo","targetId":"ok"})").ok);
  EXPECT_EQ(ctx->approvals.list(true).size(), 1u);
}

}  // namespace
