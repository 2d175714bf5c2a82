// portlark-desktop itself on a virtual display of its own, driven by its
// test driver: calls go from the page through its message channel, the
// person's typing and pressing go into the window's own questions, and the
// owner check is the real PAM check answered by pam_wrapper's pam_matrix.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/pam.hpp"
#include "testkit/peer.hpp"
#include "testkit/product.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "correct horse";

// Xvfb on a display number it picks itself.
struct Display {
  testkit::Peer server{"Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}};
  std::string name;
  Display() {
    const std::regex number("(^|\n)([0-9]+)\n");
    std::smatch m;
    EXPECT_TRUE(testkit::wait_until([&] {
      const std::string out = server.output();
      if (!std::regex_search(out, m, number)) return false;
      name = ":" + m[2].str();
      return true;
    }, 30s)) << server.output();
  }
};

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string own_user() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

struct Window : ::testing::Test {
  testkit::PamTurn turn;
  testkit::TempDir dir;
  fs::path store = dir / "store";
  fs::path root = dir / "demo";
  testkit::Env env;
  std::unique_ptr<Display> display;
  std::unique_ptr<testkit::Peer> window;

  void SetUp() override {
    auto wrapped = testkit::pam_wrapper_env(turn, dir / "pam", kPassword, base());
    if (!wrapped) GTEST_SKIP() << "libpam-wrapper is not installed (scripts/install-deps adds it)";
    env = std::move(*wrapped);
    // Two targets, so `portlark build` files two requests; the app's build
    // runs until it is stopped.
    const pl::model::Product product =
        testkit::script_product(root, {{"app", "echo started\nsleep 120\n"}, {"site", "echo built site\n"}});
    auto s = pl::store::Store::open(store);
    ASSERT_TRUE(s && s->save_product(product));
    display = std::make_unique<Display>();
    env["DISPLAY"] = display->name;
  }

  // The requests `portlark build` files are sealed with a key the window
  // reads too: the secrets in a file of the test's own.
  testkit::Env base() const {
    return testkit::lasting_secrets({{"PORTLARK_HOME", store.string()}, {"HOME", dir.str()},
                                     {"PORTLARK_NO_SHELL_PATH", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                     {"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}},
                                    dir / "config");
  }
  // Changes a request's file as a program that writes files would.
  void edit(const std::string& id, const std::string& from, const std::string& to) {
    const fs::path file = store / "approvals" / (id + ".json");
    std::string text = testkit::read_file(file);
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), to);
    testkit::write_file(file, text);
  }

  // The requests `portlark build demo` files, in target order.
  std::vector<std::string> build_requests() {
    auto r = testkit::run_portlark({"build", "demo"}, base());
    std::vector<std::string> ids;
    for (auto at = r.out.find("request ap-"); at != std::string::npos; at = r.out.find("request ap-", at + 1))
      ids.push_back(r.out.substr(at + 8, 13));
    EXPECT_EQ(ids.size(), 2u) << r.out << r.err;
    ids.resize(2);
    return ids;
  }
  pl::json::Value request(const std::string& id) {
    auto r = testkit::run_probe({"approvals", "get", id}, base());
    auto v = pl::json::parse_value(r.out);
    return v ? *v : pl::json::Value(r.err);
  }
  std::string state(const std::string& id) {
    auto v = request(id);
    const pl::json::Value* s = v.find("state");
    return s && s->as_string() ? *s->as_string() : "unreadable";
  }

  void open() {
    window = std::make_unique<testkit::Peer>(PL_DESKTOP_PROGRAM, std::vector<std::string>{},
                                             [&] {
                                               auto e = env;
                                               e["PL_DESKTOP_TEST_DRIVER"] = "1";
                                               return e;
                                             }(),
                                             /*input=*/true);
    ASSERT_TRUE(window->next_line_starting("ready", 90s)) << window->output();
  }
  // The page's call through its message channel, as client.ts makes it.
  std::string call(const std::string& cmd, const std::string& args) {
    window->send("eval return JSON.stringify(await window.webkit.messageHandlers.portlark.postMessage({cmd: \"" +
                 cmd + "\", args: " + args + "}))\n");
    return answer();
  }
  // The next answer of an eval: the envelope the page received.
  std::string answer() {
    auto line = window->next_line_starting("eval", 60s);
    if (!line) return "no answer: " + window->output();
    auto v = pl::json::parse_value(line->substr(line->find(' ') + 1));
    return v && v->as_string() ? *v->as_string() : *line;
  }
  std::string decide(const std::string& id, bool yes) {
    return call("decide_approval", "{id: \"" + id + "\", approve: " + (yes ? "true" : "false") + "}");
  }
  // A yes, answered in the window's question: typed (none: nothing) and
  // pressed, `meanwhile` run while the question is open.
  std::string yes_answered(const std::string& id, std::optional<std::string> typed, const std::string& button,
                           const std::function<void()>& meanwhile = {}) {
    window->send("eval return JSON.stringify(await window.webkit.messageHandlers.portlark.postMessage({cmd: "
                 "\"decide_approval\", args: {id: \"" + id + "\", approve: true}}))\n");
    auto question = window->next_line_starting("question: ", 60s);
    EXPECT_TRUE(question) << window->output();
    if (!question) return "no question";
    last_question = *question;
    if (meanwhile) meanwhile();
    if (typed) window->send("type " + *typed + "\n");
    window->send("press " + button + "\n");
    return answer();
  }
  std::string last_question;
};

TEST_F(Window, AYesAsksForThePasswordAndOnlyTheRightOneApproves) {
  const auto ids = build_requests();
  open();

  // No needs no password.
  auto no = decide(ids[1], false);
  EXPECT_NE(no.find(R"("state":"rejected")"), std::string::npos) << no;
  EXPECT_EQ(window->output().find("question: "), std::string::npos) << window->output();
  EXPECT_EQ(state(ids[1]), "rejected");

  const std::string refused = R"({"err":"Not approved: )";
  // A wrong password is asked again, as sudo does, three times at most; each
  // question after one says so.
  const std::string title = *request(ids[0]).find("plan")->find("title")->as_string();
  const std::string asked = "question: Approve request " + ids[0] + ": \u2068" + title + "\u2069";
  const std::string intro = " | Type your login password for " + own_user() + " to approve this request.";
  const std::string entry = " | entry Password: | buttons [Cancel] [Approve]";
  window->send("eval return JSON.stringify(await window.webkit.messageHandlers.portlark.postMessage({cmd: "
               "\"decide_approval\", args: {id: \"" + ids[0] + "\", approve: true}}))\n");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto question = window->next_line_starting("question: ", 60s);
    ASSERT_TRUE(question) << window->output();
    EXPECT_EQ(*question, asked + (attempt > 1 ? " | The password did not match. Try again." : "") + intro + entry);
    window->send("type wrong password\n");
    window->send("press Approve\n");
  }
  EXPECT_EQ(answer(), refused + R"(the password did not match 3 times. Nothing was changed."})");
  EXPECT_EQ(state(ids[0]), "pending");
  EXPECT_EQ(yes_answered(ids[0], std::string(kPassword), "Cancel"),
            refused + R"(the check was cancelled. Nothing was changed."})");
  EXPECT_EQ(state(ids[0]), "pending");
  EXPECT_EQ(last_question, asked + intro + entry);

  // A typo, then the right password: approved at the second question.
  window->send("eval return JSON.stringify(await window.webkit.messageHandlers.portlark.postMessage({cmd: "
               "\"decide_approval\", args: {id: \"" + ids[0] + "\", approve: true}}))\n");
  ASSERT_TRUE(window->next_line_starting("question: ", 60s));
  window->send("type wrong password\npress Approve\n");
  auto again = window->next_line_starting("question: ", 60s);
  ASSERT_TRUE(again) << window->output();
  EXPECT_NE(again->find("The password did not match. Try again."), std::string::npos) << *again;
  window->send("type " + std::string(kPassword) + "\npress Approve\n");
  auto approved = answer();
  EXPECT_NE(approved.find(R"("state":"executed")"), std::string::npos) << approved;
  EXPECT_EQ(state(ids[0]), "executed");
  // A request decided already is said without a question.
  EXPECT_EQ(decide(ids[1], true), R"({"err":"this request is already rejected"})");
}

// A password typed after the engine's own 10 s without messages (it lets go
// of the context the page's calls came in then): the yes goes through, and
// the window keeps answering, the next calls made in a context of its own.
// A wrong password first, as people type it; the quiet 12 s come after it.
TEST_F(Window, AYesAnsweredAfterALongWaitKeepsTheWindow) {
  const auto ids = build_requests();
  open();
  window->send("eval return JSON.stringify(await window.webkit.messageHandlers.portlark.postMessage({cmd: "
               "\"decide_approval\", args: {id: \"" + ids[1] + "\", approve: true}}))\n");
  ASSERT_TRUE(window->next_line_starting("question: ", 60s)) << window->output();
  window->send("type wrong password\npress Approve\n");
  ASSERT_TRUE(window->next_line_starting("question: ", 60s)) << window->output();
  std::this_thread::sleep_for(12s);
  window->send("type " + std::string(kPassword) + "\npress Approve\n");
  const std::string approved = answer();
  EXPECT_NE(approved.find(R"("state":"executed")"), std::string::npos) << approved;
  for (int i = 0; i < 3; ++i) {
    const std::string listed = call("list_approvals", "{onlyPending: false}");
    EXPECT_NE(listed.find(ids[1]), std::string::npos) << listed;
  }
  EXPECT_FALSE(window->wait_exit(3s)) << window->output();
  EXPECT_EQ(window->output().find("pas panic"), std::string::npos) << window->output();
}

// A request edited in its file is refused before the password question, one
// shown with another seal too; one changed while the question is open is
// refused after it. Nothing runs, and the list says why.
TEST_F(Window, AChangedRequestIsRefusedAndNothingRuns) {
  const auto ids = build_requests();
  edit(ids[0], "\"requested_by\": \"cli\"", "\"requested_by\": \"app\"");
  open();
  const auto changed = [](const std::string& id) {
    return R"({"err":"This request ()" + id + R"() was changed after it was filed; nothing was approved; file it again."})";
  };
  EXPECT_EQ(decide(ids[0], true), changed(ids[0]));
  EXPECT_EQ(call("decide_approval", "{id: \"" + ids[1] + "\", approve: true, shown: \"" + std::string(64, '0') + "\"}"),
            changed(ids[1]));
  EXPECT_EQ(window->output().find("question: "), std::string::npos) << window->output();
  const std::string listed = call("list_approvals", "{onlyPending: true}");
  EXPECT_NE(listed.find(R"("reason":"This request ()" + ids[0] + ") was changed"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("doubt":"refused")"), std::string::npos) << listed;

  EXPECT_EQ(yes_answered(ids[1], std::string(kPassword), "Approve",
                         [&] { edit(ids[1], "\"requested_by\": \"cli\"", "\"requested_by\": \"app\""); }),
            changed(ids[1]));
  for (const auto& id : ids) EXPECT_EQ(state(id), "pending");
  EXPECT_EQ(call("list_jobs", "{limit: 10}"), R"({"ok":[]})");
}

// The system's three ways to ask a program to quit share one path: each row
// asks once by closing (Cancel keeps the build), then quits by that signal.
struct WindowQuitSignal : Window, ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, WindowQuitSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST_P(WindowQuitSignal, AQuitWithWorkRunningAsksAndASignalStopsTheJobCleanly) {
  const auto ids = build_requests();
  open();
  ASSERT_NE(yes_answered(ids[0], std::string(kPassword), "Approve").find(R"("state":"executed")"), std::string::npos);
  const std::string job = *request(ids[0]).find("job_id")->as_string();
  ASSERT_TRUE(testkit::wait_until(
      [&] { return testkit::read_file(store / "jobs" / (job + ".log")).find("started") != std::string::npos; }, 60s));

  // Closing the window asks; Cancel keeps it and the build.
  window->send("close\n");
  EXPECT_EQ(window->next_line_starting("question: ", 60s),
            "question: A build is running. Quit and stop it? | buttons [Cancel] [Quit]");
  window->send("press Cancel\n");
  EXPECT_NE(call("list_jobs", "{productId: null, limit: null}").find(R"("state":"running")"), std::string::npos);

  // The system's quit asks nothing: the job is stopped and recorded, the run ends normally.
  const size_t questions = count_of(window->output(), "question: ");
  window->signal(GetParam());
  EXPECT_EQ(window->wait_exit(60s), 0) << window->output();
  EXPECT_EQ(count_of(window->output(), "question: "), questions) << window->output();
  auto record = pl::json::parse_value(testkit::read_file(store / "jobs" / (job + ".json")));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record->find("state"), pl::json::Value("cancelled"));
  EXPECT_EQ(*record->find("summary"), pl::json::Value("Stopped because Portlark quit."));
  auto next = testkit::run_program(PL_DESKTOP_DRIVER, {"call", "crash_status", "{}"}, base());
  ASSERT_EQ(next.status, 0) << next.err;
  auto crash = pl::json::parse_value(next.out);
  ASSERT_TRUE(crash) << next.out;
  EXPECT_EQ(*crash->find("crashed"), pl::json::Value(false)) << next.out;
}

TEST_F(Window, AClosedMenuLeavesThePageDrawnWhereItWas) {
  open();
  window->send("menu File\n");
  const auto shown = window->next_line_starting("menu: ", 60s);
  ASSERT_TRUE(shown) << window->output();
  const std::string where = shown->substr(6);
  window->send("menu\n");
  // Left undrawn, the area keeps the closed menu's one background colour.
  size_t colours = 0;
  EXPECT_TRUE(testkit::wait_until([&] {
    window->send("colours " + where + "\n");
    const auto line = window->next_line_starting("colours: ", 30s);
    colours = line ? std::stoul(line->substr(9)) : 0;
    return colours >= 16;
  }, 30s)) << colours << " colours where the menu was\n" << window->output();
}

}  // namespace

namespace {

// On Linux Quit ends File and Preferences ends Edit, each with its shortcut;
// About is under Help, and no menu is named after the program.
TEST_F(Window, QuitIsUnderFileAndPreferencesUnderEdit) {
  open();
  window->send("items File\n");
  auto file = window->next_line_starting("items: ", 60s);
  ASSERT_TRUE(file) << window->output();
  EXPECT_EQ(*file, "items: Add Product... (Ctrl+N) | Open Folder... (Ctrl+O) | - | Close Window (Ctrl+W) | Quit (Ctrl+Q)");
  window->send("items Edit\n");
  auto edit = window->next_line_starting("items: ", 60s);
  ASSERT_TRUE(edit) << window->output();
  EXPECT_TRUE(edit->ends_with("Select All (Ctrl+A) | - | Preferences (Ctrl+,)")) << *edit;
  window->send("items Help\n");
  auto help = window->next_line_starting("items: ", 60s);
  ASSERT_TRUE(help) << window->output();
  EXPECT_TRUE(help->ends_with(" | - | About Portlark")) << *help;
  window->send("items Portlark\n");
  EXPECT_TRUE(window->next_line_starting("driver: no such menu", 60s)) << window->output();
}

}  // namespace
