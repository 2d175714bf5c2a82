// The owner check's sentences and the window's check before its yes, with a
// stand-in check; the real PAM check runs under pam_wrapper in the command
// line's and the window's program tests.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <functional>

#include <fmt/format.h>

#include "pl/flow/owner.hpp"
#include "pl/library/context.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace ap = pl::approvals;
namespace owner = pl::flow::owner;
using owner::Decider;

TEST(OwnerCheck, ReasonsAndRefusals) {
  ap::Approval request;
  request.id = "ap-00000000aa";
  request.plan.title = "Notarize Demo 1.2.0";
  EXPECT_EQ(owner::reason_for(request), "Approve this request: Notarize Demo 1.2.0");
  request.plan.title = " \t ";
  EXPECT_EQ(owner::reason_for(request), "Approve request ap-00000000aa");
  EXPECT_EQ(owner::window_reason(request), "Approve request ap-00000000aa");
  // The window's line: its own words, the id, and the title escaped and isolated.
  request.plan.title = "Build evil\x1b]52;c;eA==\a\x1b[2J\u202egnp.exe (web)";
  EXPECT_EQ(owner::window_reason(request),
            "Approve request ap-00000000aa: \u2068Build evil\\e]52;c;eA==\\a\\e[2J\\u202Egnp.exe (web)\u2069");

  using pl::model::Host;
  struct Case {
    Host host;
    int code;
    bool cancelled;
    std::string reason;
  };
  const Case cases[] = {
      {Host::linux, PAM_AUTH_ERR, false, "the password did not match"},
      {Host::linux, PAM_MAXTRIES, false, "the password did not match"},
      {Host::linux, PAM_USER_UNKNOWN, false, "the password did not match"},
      {Host::linux, PAM_PERM_DENIED, false, "the password did not match"},
      {Host::linux, PAM_AUTHINFO_UNAVAIL, true, "the check was cancelled"},
      {Host::linux, PAM_AUTH_ERR, true, "the check was cancelled"},
      {Host::linux, PAM_AUTHINFO_UNAVAIL, false,
       "this computer could not ask for the password here (Authentication service cannot retrieve authentication "
       "info)"},
      {Host::mac, PAM_AUTH_ERR, false, "Touch ID or the password did not match"},
      {Host::mac, PAM_AUTHINFO_UNAVAIL, false,
       "this Mac could not ask for Touch ID or the password here (Authentication service cannot retrieve "
       "authentication info)"},
  };
  for (const auto& c : cases) {
    // A Mac has the app; this Linux test process words texts as without the window.
    const std::string tail = fmt::format(". Nothing was changed. {} in your own terminal at {}.",
                                         c.host == Host::mac ? "Approve it in the Portlark app, or run this"
                                                             : "Run this again",
                                         pl::model::the_computer(c.host));
    const std::string description = pam_strerror(nullptr, c.code);
    EXPECT_EQ(owner::failure_message(c.code, c.cancelled, description, Decider::terminal, c.host).display(),
              "Not approved: " + c.reason + tail)
        << c.code;
    // In the window the person is where approving happens: no advice where else.
    EXPECT_EQ(owner::failure_message(c.code, c.cancelled, description, Decider::window, c.host).display(),
              "Not approved: " + c.reason + ". Nothing was changed.")
        << c.code;
  }
}

TEST(OwnerAuth, AnAccountNoPasswordCanMatchIsNamed) {
  for (std::string_view field : {"", "!", "!!", "*", "!$6$salt$hash", "*LK*"})
    EXPECT_TRUE(owner::never_matches(field)) << field;
  for (std::string_view field : {"$6$salt$hash", "$y$j9T$salt$hash", "x"})
    EXPECT_FALSE(owner::never_matches(field)) << field;
  EXPECT_EQ(owner::password_request("ann"), "Type your login password for ann to approve this request.");
  EXPECT_EQ(owner::no_password("root", pl::model::Host::linux).display(),
            "root has no login password, so Portlark cannot confirm that you are at this computer. Set one with "
            "passwd, or ask an administrator to add a rule for the PAM service \"portlark\" (see the README), then "
            "approve again.");
}

// Records the reasons it was asked with; refuses before asking when told to.
struct FakeOwner final : owner::OwnerAuth {
  std::vector<std::string> reasons;
  std::optional<std::string> cannot, fails;
  pl::Status authenticate(std::string_view reason) override {
    reasons.emplace_back(reason);
    if (fails) return std::unexpected(pl::msg(*fails));
    return pl::ok();
  }
  pl::Status can_pass() override {
    if (cannot) return std::unexpected(pl::msg(*cannot));
    return pl::ok();
  }
};

// Before the password: a build of a product whose folder is gone cannot
// start, and is said with the sentence that mends it; other work, a folder
// that is there, and a product that is gone (the start says so) pass.
TEST(WorkCanStart, ABuildWhoseFolderIsGoneIsSaidFirst) {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = t / "demo";
  p.added = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(ctx.store.save_product(p));
  auto filed = [&](std::string product, std::string action) {
    ap::Plan plan;
    plan.title = "Work";
    return *ctx.approvals.request(product, action, pl::json::Value::object({}), plan, ap::Requester::cli);
  };
  auto gone = owner::work_can_start(ctx.store, filed("demo", "build"));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().display().find((t / "demo").string()), std::string::npos) << gone.error().display();
  EXPECT_TRUE(owner::work_can_start(ctx.store, filed("demo", "publish")));
  EXPECT_TRUE(owner::work_can_start(ctx.store, filed("other", "build")));
  std::filesystem::create_directories(t / "demo");
  EXPECT_TRUE(owner::work_can_start(ctx.store, filed("demo", "build")));
}

TEST(ConfirmOwner, APendingRequestTheCheckAndNothingChanged) {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  auto file = [&](std::string title) {
    ap::Plan plan;
    plan.title = std::move(title);
    plan.destination = "This computer";
    return ctx.approvals.request("demo", "build", pl::json::Value::object({}), plan, ap::Requester::cli)->id;
  };
  const std::string id = file("Build Demo");
  const ap::Approval request = *owner::pending_request(ctx.approvals, id);

  FakeOwner passes;
  EXPECT_TRUE(owner::confirm_owner(ctx.approvals, request, passes));
  EXPECT_EQ(passes.reasons, std::vector<std::string>{"Approve this request: Build Demo"});
  EXPECT_EQ(ctx.approvals.get(id)->state, ap::ApprovalState::pending);  // the decision is the caller's

  FakeOwner refuses;
  refuses.fails = "Not approved: the password did not match. Nothing was changed.";
  auto refused = owner::confirm_owner(ctx.approvals, request, refuses);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), *refuses.fails);

  FakeOwner cannot;
  cannot.cannot = "ann has no login password";
  auto impossible = owner::confirm_owner(ctx.approvals, request, cannot);
  ASSERT_FALSE(impossible);
  EXPECT_EQ(impossible.error().display(), "ann has no login password");
  EXPECT_TRUE(cannot.reasons.empty());

  // One shown with another seal, one changed in its file, one no longer
  // pending and none at all are said before any question.
  const std::string changed = "This request (" + id + ") was changed after it was filed; nothing was approved; file it again.";
  EXPECT_EQ(owner::pending_request(ctx.approvals, id, std::string(64, '0')).error().display(), changed);
  EXPECT_TRUE(owner::pending_request(ctx.approvals, id, request.filed->seal));
  const std::string edited = file("Build Demo");
  auto text = testkit::read_file(ctx.approvals.path(edited));
  text.replace(text.find("Build Demo"), 10, "Build Else");
  testkit::write_file(ctx.approvals.path(edited), text);
  EXPECT_EQ(owner::pending_request(ctx.approvals, edited).error().display(),
            "This request (" + edited + ") was changed after it was filed; nothing was approved; file it again.");
  ASSERT_TRUE(ctx.approvals.decide(id, false));
  EXPECT_EQ(owner::pending_request(ctx.approvals, id).error().display(), "this request is already rejected");
  EXPECT_EQ(owner::pending_request(ctx.approvals, "ap-ffffffffff").error().display(),
            "not found: approval ap-ffffffffff");
  EXPECT_EQ(owner::reason_for(*ctx.approvals.get(file(" "))).rfind("Approve request ap-", 0), 0u);
}

// Where no keyring answers, the window's yes could not be kept: said before
// the password is asked for.
TEST(ConfirmOwner, NoKeyringIsSaidBeforeThePassword) {
  testkit::TempDir t;
  auto backend = std::make_unique<pl::secrets::ScriptedBackend>();
  backend->unreachable(pl::msg("Cannot autolaunch D-Bus without X11 $DISPLAY"));
  auto opened = pl::Context::open_with(t / "store", pl::secrets::Secrets(t / "store/secret-index.json", std::move(backend)),
                                       {.online = false, .prune = false});
  ASSERT_TRUE(opened);
  ap::Plan plan;
  plan.title = "Build Demo";
  const std::string id =
      opened->approvals.request("demo", "build", pl::json::Value::object({}), plan, ap::Requester::cli)->id;
  FakeOwner unasked;
  auto refused = owner::confirm_owner(opened->approvals, *opened->approvals.get(id), unasked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with(
      "No keyring answers on this computer (Cannot autolaunch D-Bus without X11 $DISPLAY), and Portlark keeps its keys"))
      << refused.error().display();
  EXPECT_TRUE(unasked.reasons.empty());
}

}  // namespace
