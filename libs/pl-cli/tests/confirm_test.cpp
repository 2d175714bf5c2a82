// The confirmation typed at a terminal, the plan as text and the approval at
// the terminal with a stand-in owner check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>


#include "pl/cli/confirm.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/owner_auth.hpp"
#include "pl/library/context.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace ap = pl::approvals;
using pl::cli::OwnerAuth;

// Folds a Status into one string, with "ok" for success, so a table can state either outcome as
// plain text.
std::string refusal_text(const pl::Status& s) { return s ? std::string("ok") : s.error().display(); }

TEST(PersonConfirms, OnlyTheWordItselfTrimmedAtATerminal) {
  const std::string wrong_yes = "Not approved: type yes exactly to approve.";
  struct Case {
    bool terminal;
    std::string line, word, expected;
  };
  // The typed line is trimmed at both ends and must then equal the word, case included: "  yes \t"
  // passes, "Yes" and "yes please" do not. Without a terminal even the right word is refused, with
  // a message of its own.
  const Case cases[] = {
      {true, "yes", "yes", "ok"},
      {true, "  yes \t", "yes", "ok"},
      {true, "Yes", "yes", wrong_yes},
      {true, "y", "yes", wrong_yes},
      {true, "yes please", "yes", wrong_yes},
      {true, "", "yes", wrong_yes},
      {true, "yes", "ap-0123456789", "Not approved: type ap-0123456789 exactly to approve."},
      {true, " ap-0123456789 ", "ap-0123456789", "ok"},
      {false, "yes", "yes", pl::cli::no_own_terminal()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_text(pl::cli::person_confirms(c.terminal, c.line, c.word)), c.expected) << c.line;
}

TEST(PlanText, EveryPartInOrder) {
  ap::Plan plan;
  plan.title = "Publish Demo 1.2.0";
  plan.destination = "GitHub Releases";
  pl::model::CommandSpec spec;
  spec.program = "gh";
  spec.args = {"release", "create", "v1.2.0"};
  // A step carries a command, shown after "$ ", or a line of text, shown as it is. Both go under
  // the step's title.
  plan.steps = {ap::PlanStep{"Upload the files", spec, std::nullopt, std::nullopt},
                ap::PlanStep{"Tell the webhook", std::nullopt, "POST https://hooks.example/x", std::nullopt}};
  plan.files = {"/p/demo.dmg", "/p/SHA256SUMS"};
  // The "\r\n" and the final line end must leave neither a carriage return nor an empty third line
  // in the text expected below.
  plan.release_notes = "First line\r\nSecond line\n";
  plan.irreversible = true;
  plan.notes = {"Signed with the team key."};
  EXPECT_EQ(pl::cli::plan_text(plan),
            "Publish Demo 1.2.0\n"
            "To: GitHub Releases\n"
            "  1. Upload the files\n"
            "     $ " + spec.display() + "\n"
            "  2. Tell the webhook\n"
            "     POST https://hooks.example/x\n"
            "Files:\n"
            "  /p/demo.dmg\n"
            "  /p/SHA256SUMS\n"
            "Release notes (these go public):\n"
            "  First line\n"
            "  Second line\n"
            "This cannot be undone from Portlark.\n"
            "Note: Signed with the team key.\n");

  ap::Plan bare;
  bare.title = "Build Demo";
  bare.destination = "This Mac";
  // Notes that are set but empty still print their heading, with nothing under it. Steps, files
  // and the warning that it cannot be undone print nothing at all when the plan has none.
  bare.release_notes = "";
  EXPECT_EQ(pl::cli::plan_text(bare), "Build Demo\nTo: This Mac\nRelease notes (these go public):\n");
}

// An approvals store of its own for each test. dir is declared before ctx, so the folder exists
// when the context opens and outlives it.
struct Store {
  testkit::TempDir dir;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(dir / "store"));

  // Files a request for the product demo with an empty object as payload and returns its id. The
  // title ends up in the reason put to the owner, and the action decides which advice follows a
  // failed start.
  std::string file(std::string title, std::string action = "notarize") {
    ap::Plan plan;
    plan.title = std::move(title);
    plan.destination = "This Mac";
    return ctx.approvals.request("demo", action, pl::json::Value::object({}), plan, ap::Requester::cli)->id;
  }
  // Reads the request again through the store, so a test sees what was recorded and not a copy it
  // held from before.
  ap::ApprovalState state(const std::string& id) { return ctx.approvals.get(id)->state; }
};

TEST(StartedOrFailed, MarksOnlyAnApprovedRequestFailed) {
  Store s;
  const std::string approved = s.file("Build Demo", "build");
  ASSERT_TRUE(s.ctx.approvals.decide(approved, true));
  const std::string pending = s.file("Build Demo again", "build");
  // The spaces around the message separate two rules: the caller gets the text back as it was, and
  // the stored request keeps it trimmed.
  const pl::Result<pl::jobs::JobRecord> failed = std::unexpected(pl::msg("  the build command changed  "));

  auto r = pl::cli::started_or_failed(s.ctx.approvals, approved, failed);
  ASSERT_FALSE(r);
  // `portlark again` files no failed build: a new build is what files one.
  EXPECT_EQ(r.error().display(), "  the build command changed  \nRequest " + approved +
                                     " is marked failed. `portlark build demo` files a new one.");
  EXPECT_EQ(s.state(approved), ap::ApprovalState::failed);
  // The request records only the cause. The advice on how to file a new one goes to the person and
  // is not stored.
  EXPECT_EQ(*s.ctx.approvals.get(approved)->error, "the build command changed");
  // Each action is advised as `portlark again` takes it.
  for (const auto& [action, how] : std::vector<std::pair<std::string, std::string>>{
           {"publish", "File it again with `portlark again {}`."},
           {"rollback", "File it again with `portlark again {}`."},
           {"notarize", "`portlark package demo --notarize` files a new one."},
           {"delete_test_repo", "Start it again where you started it."}}) {
    // Each action needs a fresh approved request, because a call that reports a failure moves its
    // request from approved to failed.
    const std::string id = s.file("Do " + action, action);
    ASSERT_TRUE(s.ctx.approvals.decide(id, true));
    const auto refused = pl::cli::started_or_failed(s.ctx.approvals, id, failed);
    ASSERT_FALSE(refused);
    // Only some of the advice texts have a {} for the id. For the others fmt ignores the spare
    // argument, so one format call serves every row.
    EXPECT_EQ(refused.error().display(), "  the build command changed  \nRequest " + id + " is marked failed. " +
                                             fmt::format(fmt::runtime(how), id))
        << action;
  }

  // A request still waiting for its answer is left alone: the error passes through with no added
  // line about the request, and the state stays pending.
  r = pl::cli::started_or_failed(s.ctx.approvals, pending, failed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "  the build command changed  ");
  EXPECT_EQ(s.state(pending), ap::ApprovalState::pending);

  pl::jobs::JobRecord record;
  record.id = "1700000000-0000000a";
  // A start that succeeded hands its record back unchanged, even for a request that is still
  // pending.
  r = pl::cli::started_or_failed(s.ctx.approvals, pending, record);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, record.id);
}

// A stand-in owner check: records the reasons it was asked with and answers
// with `answer`.
class FakeOwner final : public OwnerAuth {
 public:
  explicit FakeOwner(std::function<pl::Status()> answer) : answer_(std::move(answer)) {}
  // The reason is noted before the answer is worked out, so a check that fails counts as asked
  // too.
  pl::Status authenticate(std::string_view reason) override {
    reasons.emplace_back(reason);
    return answer_();
  }
  // Tells whether the check could pass at all. It leaves reasons untouched, so a test can tell
  // this question from a real authenticate call.
  pl::Status can_pass() override {
    if (refusal) return std::unexpected(pl::msg(*refusal));
    return pl::ok();
  }
  std::vector<std::string> reasons;
  std::optional<std::string> refusal;

 private:
  std::function<pl::Status()> answer_;
};

// What one try gave: the decision or its refusal, and the text the person saw at the terminal.
struct Attempt {
  pl::Result<ap::Approval> result;
  std::string screen;
};

// The request as the command shows it, then the approval at the terminal.
Attempt approve_typing(Store& s, const std::string& id, const std::string& typed, OwnerAuth& auth) {
  auto shown = s.ctx.approvals.get(id);
  // An id the store does not know ends here, before a terminal is opened, so the screen is empty.
  if (!shown) return {std::unexpected(shown.error()), ""};
  const std::string prompt = "Type " + id + " to approve: ";
  // Pairs a prompt with what is typed at it. The terminal stands in for standard input and output
  // while the approval runs, and finish is called after that so the screen covers the whole
  // exchange.
  testkit::PtyStdio terminal({{prompt, typed}});
  auto result = pl::cli::owner_auth::approve_at_terminal(s.ctx.approvals, *shown, prompt, id, auth);
  return {std::move(result), terminal.finish()};
}

TEST(ApproveAtTerminal, TheWordThenTheOwnerThenTheDecision) {
  Store s;
  const std::string id = s.file("Notarize Demo 1.2.0");
  FakeOwner owner([] { return pl::ok(); });

  // The wrong word: the owner is not asked and nothing changes.
  auto a = approve_typing(s, id, "yes\n", owner);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().display(), "Not approved: type " + id + " exactly to approve.");
  EXPECT_TRUE(owner.reasons.empty());
  EXPECT_EQ(s.state(id), ap::ApprovalState::pending);
  EXPECT_NE(a.screen.find("Type " + id + " to approve: yes\n"), std::string::npos) << a.screen;

  // The same request can be tried again because the wrong word left it pending. The spaces around
  // the id are trimmed before the comparison.
  a = approve_typing(s, id, "  " + id + "  \n", owner);
  ASSERT_TRUE(a.result) << a.result.error().display();
  EXPECT_EQ(a.result->state, ap::ApprovalState::approved);
  // Exactly one reason after two tries: only the try with the right word reached the owner.
  EXPECT_EQ(owner.reasons, std::vector<std::string>{"Approve this request: Notarize Demo 1.2.0"});
  EXPECT_EQ(s.state(id), ap::ApprovalState::approved);
}

TEST(ApproveAtTerminal, ACheckThatCannotPassAsksNothing) {
  Store s;
  const std::string id = s.file("Notarize Demo 1.2.0");
  FakeOwner owner([] { return pl::ok(); });
  // With a refusal set, can_pass fails although authenticate would succeed, so the result shows
  // that can_pass is consulted first.
  owner.refusal = "ann has no login password";
  auto a = approve_typing(s, id, id + "\n", owner);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().display(), "ann has no login password");
  // The prompt never appeared: nobody is made to type an id for a check that is bound to fail.
  EXPECT_EQ(a.screen.find("Type " + id), std::string::npos) << a.screen;
  EXPECT_TRUE(owner.reasons.empty());
  EXPECT_EQ(s.state(id), ap::ApprovalState::pending);
}

TEST(ApproveAtTerminal, AFailedOwnerCheckChangesNothing) {
  Store s;
  // A title of nothing but spaces would leave the owner a reason that names nothing, so the reason
  // falls back to the request's id.
  const std::string id = s.file("   ");
  FakeOwner owner([] { return std::unexpected(pl::flow::owner::refusal("the check was cancelled")); });
  auto a = approve_typing(s, id, id + "\n", owner);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().display(),
            "Not approved: the check was cancelled. Nothing was changed. Run this again in your own terminal at the "
            "computer.");
  EXPECT_EQ(owner.reasons, std::vector<std::string>{"Approve request " + id});
  EXPECT_EQ(s.state(id), ap::ApprovalState::pending);
}

TEST(ApproveAtTerminal, ARequestDecidedMeanwhileIsRefusedAfterTheCheck) {
  Store s;
  const std::string id = s.file("Notarize Demo");
  FakeOwner owner([&] {
    (void)s.ctx.approvals.decide(id, false);  // the app rejects it while the person types the password
    return pl::ok();
  });
  auto a = approve_typing(s, id, id + "\n", owner);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().display(), "this request is already rejected");
  // One reason proves the refusal came from the decision after the owner check, not from an
  // earlier look at the state.
  EXPECT_EQ(owner.reasons.size(), 1u);
  EXPECT_EQ(s.state(id), ap::ApprovalState::rejected);

  auto unknown = approve_typing(s, "ap-ffffffffff", "ap-ffffffffff\n", owner);
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.result.error().display(), "not found: approval ap-ffffffffff");
  EXPECT_EQ(unknown.screen, "");
}

// The yes seals the request shown: one changed in its file while the person
// types the password is refused after it, and stays waiting, unapproved.
TEST(ApproveAtTerminal, ARequestChangedWhileThePasswordIsTypedIsRefused) {
  // Each pair is a piece of the stored file and what replaces it: the title, the payload and who
  // asked. A change to any one of them must be enough for a refusal.
  const std::pair<std::string, std::string> edits[] = {
      {"\"Notarize Demo\"", "\"Notarize Demo, asked by the terminal\""},
      {"\"payload\": {}", "\"payload\": {\"out_dir\": \"/elsewhere\"}"},
      {"\"requested_by\": \"cli\"", "\"requested_by\": \"app\""},
  };
  for (const auto& [from, to] : edits) {
    Store s;
    const std::string id = s.file("Notarize Demo");
    // The edit runs inside the owner check, which is after the request was read and shown and
    // before the decision is recorded.
    FakeOwner owner([&] {
      std::string text = testkit::read_file(s.ctx.approvals.path(id));
      // The pieces are matched as text, so they depend on how the store writes its JSON, down to
      // the space after a colon. This reports the file if that layout changes.
      EXPECT_NE(text.find(from), std::string::npos) << text;
      text.replace(text.find(from), from.size(), to);
      testkit::write_file(s.ctx.approvals.path(id), text);
      return pl::ok();
    });
    auto a = approve_typing(s, id, id + "\n", owner);
    ASSERT_FALSE(a.result) << to;
    EXPECT_EQ(a.result.error().display(),
              "This request (" + id + ") was changed after it was filed; nothing was approved; file it again.");
    EXPECT_EQ(owner.reasons.size(), 1u);
    EXPECT_EQ(s.state(id), ap::ApprovalState::pending);
    // The state alone looks like any waiting request; the doubt is what marks this one as no
    // longer matching what was filed.
    EXPECT_EQ(s.ctx.approvals.get(id)->doubt, ap::Doubt::refused);
  }
}

}  // namespace
