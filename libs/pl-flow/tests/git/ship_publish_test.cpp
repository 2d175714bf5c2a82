// The Ship run's Publish steps on a repository with one commit: an own-command
// destination Deploy filed for approval with the run's notes and files, an
// announcement News that waits for the run's other requests, and the filing's
// version gate.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../ship_fixture.hpp"
#include "pl/publish/input.hpp"

namespace {

using namespace ship_fixture;

// SetUp prepares a repository with one commit, a product at 1.4.0 and two destinations; the tests
// then pass step lists to ship() or start() and compare three records of the same run: its job,
// the approval requests and the saved releases. Publish steps name a destination by its index in
// product.destinations, so S::Publish{0} is Deploy and S::Publish{1} is News. Nothing is approved
// here, so these tests check what is filed and not a publish being carried out.
struct ShipPublish : ShipRun {
  std::optional<testkit::GitRepo> repo;
  std::string head;

  void SetUp() override {
    ShipRun::SetUp();
    repo.emplace(root);
    repo->write("deploy.sh", "echo deployed \"$1\"\n");
    head = repo->commit("feat: first page");
    product.version = "1.4.0";  // as the release preparation leaves it
    // The order matters: swapping the two entries would swap what Publish{0} and Publish{1} mean
    // in every test below.
    product.destinations = {{"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", {}},
                            {"announce", "News", {{"service", "webhook"}}, "", {}}};
    ASSERT_TRUE(ctx->store.save_product(product));
    ASSERT_TRUE(ctx->secrets.set("webhook:url", "https://hooks.example/x"));
  }
  std::vector<pl::approvals::Approval> requests() {
    auto all = ctx->approvals.list(false);
    // Requests for other actions are dropped, so the counts in the tests are of publish requests
    // alone.
    std::erase_if(all, [](const auto& a) { return a.action != "publish"; });
    return all;
  }
};

TEST_F(ShipPublish, BuildNotesAndOneRequest) {
  // The version is given with spaces and a leading v on purpose: " v1.4.0 " has to come out as
  // 1.4.0 in the summary and in the request's payload.
  auto done = ship({S::Build{"site"}, S::Changelog{}, S::Publish{0}}, " v1.4.0 ");
  ASSERT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
  auto filed = requests();
  ASSERT_EQ(filed.size(), 1u);
  const auto& request = filed[0];
  EXPECT_EQ(request.state, pl::approvals::ApprovalState::pending);
  EXPECT_EQ(request.requested_by, pl::approvals::Requester::cli);
  const auto lines = log(done.id);
  for (const std::string& want : std::vector<std::string>{
           "Step 1/3: build site", "Done: built 1 file", "Done: 1 change since the first commit",
           fmt::format("Asked for approval {0} to publish to Deploy. The person approves it with `portlark approve "
                       "{0}` in their own terminal.",
                       request.id),
           fmt::format("Done: approval {} filed", request.id)})
    EXPECT_TRUE(has(lines, want)) << want;
  EXPECT_EQ(done.summary, fmt::format("Atlas 1.4.0 is ready as a draft. 1 request waits for your approval: {}.",
                                      request.id));
  EXPECT_EQ(*done.data.find("approvals"), Value(pl::json::Array{Value(request.id)}));

  auto saved = releases();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].state, pl::release::ReleaseState::draft);
  ASSERT_EQ(saved[0].artifacts.size(), 1u);
  EXPECT_EQ(saved[0].artifacts[0].path.filename(), "a.txt");
  ASSERT_TRUE(saved[0].commit);
  // The release may hold a shortened hash, so it is checked as a prefix of the full one.
  EXPECT_TRUE(head.starts_with(*saved[0].commit));
  // The request carries the run's notes and files.
  auto input = pl::json::from_value<pl::publish::PublishInput>(request.payload);
  ASSERT_TRUE(input) << input.error().display();
  EXPECT_EQ(input->notes, saved[0].notes);
  EXPECT_EQ(input->version, "1.4.0");
  ASSERT_EQ(input->artifacts.size(), 1u);
  EXPECT_EQ(input->artifacts[0].path, saved[0].artifacts[0].path);
}

TEST_F(ShipPublish, FilesOfAnotherVersionAreNotFiled) {
  // The stored product says 1.3.0 while the run asks for 1.4.0. The build therefore counts as
  // 1.3.0, and the Publish step stops the run instead of filing those files under the other
  // number.
  product.version = "1.3.0";
  ASSERT_TRUE(ctx->store.save_product(product));
  auto done = ship({S::Build{"site"}, S::Publish{0}}, "1.4.0");
  ASSERT_EQ(done.state, JobState::failed);
  EXPECT_EQ(done.error, "publish 0 failed: The newest build is 1.3.0. Build 1.4.0 first, or publish 1.3.0.");
  EXPECT_TRUE(requests().empty());
  // The failed run leaves neither a request nor a draft behind, although its Build step came
  // before the failing one.
  EXPECT_TRUE(releases().empty());
}

TEST_F(ShipPublish, AnAnnouncementWaitsUntilTheOtherRequestIsDecided) {
  // Announcements go out for a published release only.
  pl::release::Release published("1.4.0", pl::model::Channel::stable);
  published.state = pl::release::ReleaseState::published;
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "atlas", published));

  // News stands first in the list, ahead of the build and of Deploy, yet Deploy's request has to
  // be the first one filed. start() is used because ship() would wait for a run that cannot end
  // until the test decides that request.
  auto started = start({S::Publish{1}, S::Build{"site"}, S::Publish{0}}, "1.4.0");
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(testkit::wait_until([&] { return requests().size() == 1; }));
  const std::string deploy = requests()[0].id;
  // The log line shows that the run has reached its wait; without it, the running state checked
  // next could belong to an earlier step.
  ASSERT_TRUE(testkit::wait_until([&] {
    return has(log(started->id),
               "Waiting for the publish requests to be approved and finished before the announcement is filed.");
  }));
  EXPECT_EQ(ctx->jobs->get(started->id)->state, JobState::running);
  // Refusing the request ends the wait as well: the run needs a decision on Deploy, not an
  // approval.
  ASSERT_TRUE(ctx->approvals.decide(deploy, false));

  auto done = ctx->jobs->wait(started->id);
  ASSERT_EQ(done->state, JobState::succeeded) << done->error.value_or("");
  auto filed = requests();
  ASSERT_EQ(filed.size(), 2u);
  // Found by its id rather than by position, so the test does not depend on the order of the list.
  auto news = std::ranges::find_if(filed, [&](const auto& a) { return a.id != deploy; });
  EXPECT_EQ(news->plan.destination, "News");
  EXPECT_EQ(done->summary, fmt::format("Atlas 1.4.0 is ready as a draft. 2 requests wait for your approval: {}, {}.",
                                       deploy, news->id));
  // A found release keeps its state.
  EXPECT_EQ(releases().at(0).state, pl::release::ReleaseState::published);
}

}  // namespace
