// The store watcher: what it announces, what it records in "notified", the
// icon's count, the events, the records it reads, and its lines-driven form.
#include <gtest/gtest.h>

#include <stdio.h>

#include "fake_host.hpp"
#include "pl/desktop/bridge.hpp"
#include "pl/desktop/settings.hpp"
#include "pl/desktop/watch.hpp"
#include "pl/library/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace watch = pl::desktop::watch;
namespace jobs = pl::jobs;
namespace approvals = pl::approvals;
using namespace desktoptest;
using namespace std::chrono_literals;

// A store, its context, a recording host and the watcher.
struct Watching {
  // Members are built top to bottom and destroyed in reverse: ctx needs the folder, watcher needs
  // ctx.store, and the folder goes last. Keep this order when adding members.
  testkit::TempDir dir;
  pl::Context ctx;
  FakeHost host;
  watch::Watcher watcher;
  // Counts the calls of touch(), and so gives each its own hour: the constructor's call sets 1001,
  // the next one 1002. It is initialised after watcher, so open(), which runs in watcher's
  // initialiser, must not use it.
  int touched = 0;

  // The default is an empty but readable record, so a test's first tick already announces. Passing
  // nullopt leaves no file at all, and the watcher then starts without a record.
  explicit Watching(std::optional<std::string> notified = R"({"approvals":[],"jobs":[]})")
      : ctx(*pl::Context::open_for_tests(dir / "store")), watcher(open(notified)) {
    pl::model::Product p;
    p.id = "app1";
    p.name = "My App";
    EXPECT_TRUE(ctx.store.save_product(p));
    touch(ctx.store.library_path());
  }
  // The record is written before the watcher opens, because primed() is already settled by what
  // the file held when a test first asks for it.
  watch::Watcher open(const std::optional<std::string>& notified) {
    if (notified) testkit::write_file(ctx.root() / "notified.json", *notified);
    return watch::Watcher::open(ctx.store);
  }

  // A time of its own for the changed place, so a change is seen however
  // coarse the file system's clock.
  void touch(const fs::path& p) { fs::last_write_time(p, fs::file_time_type(std::chrono::hours(1000 + ++touched))); }

  // Files a real request through the approvals store and returns its id. The product need not be
  // saved, which lets a test use an unknown one.
  std::string request(approvals::Requester by, std::string title, std::string product = "app1") {
    approvals::Plan plan;
    plan.title = std::move(title);
    plan.destination = "npm";
    auto a = ctx.approvals.request(product, "publish", nullptr, plan, by);
    EXPECT_TRUE(a) << a.error().display();
    // Stamped after the write, or the store's own write would replace the distinct time with the
    // current one.
    touch(ctx.approvals.dir());
    return a->id;
  }
  // Saves a job record directly, without running anything, so a test can put a job in whatever
  // state it needs.
  std::string job(jobs::JobKind kind, jobs::JobState state, std::optional<std::string> error = std::nullopt,
                  std::optional<std::string> product = "app1") {
    jobs::JobRecord r;
    // The suffix grows with touched, and each job ends in a touch, so ids are unique and sort by
    // age. Right after the constructor touched is 1, giving 1700000000-00000011; the next job gets
    // ...12.
    r.id = fmt::format("1700000000-{:08x}", 0x10 + touched);
    r.product_id = std::move(product);
    r.kind = kind;
    r.title = "Job";
    r.state = state;
    r.created = "2026-01-01T00:00:00Z";
    r.error = std::move(error);
    EXPECT_TRUE(ctx.jobs->save(r));
    touch(ctx.jobs->dir());
    return r.id;
  }

  // In these tests the result is true when the waiting requests changed and false when only jobs
  // finished, so it says nothing about whether a note was shown.
  bool tick(bool focused = false, bool on = true) { return watcher.tick(ctx, focused, on, host); }
  // One look of the thread: the names of the events it sent.
  std::vector<std::string> look() {
    // Cleared first, so the names returned belong to this look alone. Notices and badges are left
    // to pile up.
    host.events.clear();
    watch::look(watcher, ctx, false, true, host);
    std::vector<std::string> names;
    for (const auto& e : host.events) names.push_back(e.name);
    return names;
  }
  // Takes the notices out of the host as it reads them, so each call returns those since the
  // previous call.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& n : host.notices) out.push_back(n.title);
    host.notices.clear();
    return out;
  }
  // The record must exist and parse, since the result is dereferenced unchecked. Call it after a
  // tick has written the file or with a readable starting record.
  watch::Seen stored() { return *pl::json::from_text<watch::Seen>(testkit::read_file(ctx.root() / "notified.json")); }
};

TEST(WatchSeen, ReadsObjectsAndShortArrays) {
  // For a good input, out is the whole compact record; for a bad one it is a piece of the error's
  // text.
  struct Case {
    std::string in, out;
  };
  // Both the object form and the positional array (approvals, then jobs) are read. Missing parts
  // become empty, unknown keys are skipped, and ids come out sorted without duplicates: b, a, b
  // gives a, b. A repeated key, a third element or a wrong type is an error.
  for (const auto& [in, out] : std::vector<Case>{
           {"{}", R"({"approvals":[],"jobs":[]})"},
           {R"({"jobs":["j"]})", R"({"approvals":[],"jobs":["j"]})"},
           {R"({"other":1,"jobs":["b","a","b"],"approvals":["z"]})", R"({"approvals":["z"],"jobs":["a","b"]})"},
           {R"([["b","a"],["j"]])", R"({"approvals":["a","b"],"jobs":["j"]})"},
           {R"([["a"]])", R"({"approvals":["a"],"jobs":[]})"},
           {"[]", R"({"approvals":[],"jobs":[]})"},
           {R"({"jobs":[],"jobs":[]})", "duplicate field `jobs`"},
           {"[[],[],[]]", "invalid length 3, expected fewer elements in array"},
           {R"({"approvals":["a",1]})", "expected a string"},
           {R"({"approvals":"a"})", "expected a sequence"},
           {R"("notified")", "expected struct Seen"},
       }) {
    auto seen = pl::json::from_text<watch::Seen>(in);
    const std::string got = seen ? pl::json::to_compact(*seen) : seen.error().display();
    // A search rather than an equality, so an error may carry more text around the expected words.
    EXPECT_NE(got.find(out), std::string::npos) << in << " gave " << got;
  }
}

TEST(WatchRecords, JobIdsProductNamesAndTheNewestJobs) {
  Watching w;
  const fs::path listing = w.dir / "listing";
  // Only a name with a non-empty, valid UTF-8 stem and the exact lower-case ending .json counts.
  // Of these eight, two pass; a.b.json loses just its last extension and gives a.b.
  for (const char* name : {"1-aaaaaaaa.json", "1-aaaaaaaa.log", "1-aaaaaaaa.cancel", ".json", "x.JSON", "a.b.json",
                           "\xff\xfe.json", "c.json.tmp"})
    testkit::write_file(listing / name, "{}");
  auto ids = watch::job_ids(listing);
  // A directory is listed in no fixed order, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1-aaaaaaaa", "a.b"}));
  // A missing folder is an empty list and not an error.
  EXPECT_TRUE(watch::job_ids(w.dir / "missing").empty());

  EXPECT_EQ(watch::product_name(w.ctx.store, "app1"), "My App");
  // An unknown product and a job without a product both give no name, which leaves the choice of a
  // fallback to the caller.
  EXPECT_EQ(watch::product_name(w.ctx.store, "ghost"), std::nullopt);
  EXPECT_EQ(watch::product_name(w.ctx.store, std::nullopt), std::nullopt);

  // The ids run from 1700000000-00000000 to 1700000104-00000068, the suffix being the index in hex
  // (104 is 68).
  for (int i = 0; i < 105; ++i) {
    jobs::JobRecord r;
    r.id = fmt::format("{}-{:08x}", 1700000000 + i, i);
    r.title = "t";
    r.created = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(w.ctx.jobs->save(r));
  }
  // Damages the newest record, index 104. The limit of 100 is applied to the ids before reading,
  // so indexes 104 down to 5 are picked, 104 is dropped as unreadable, and no older job takes its
  // place: 99 remain, from 103 to 5.
  testkit::write_file(w.ctx.jobs->dir() / "1700000104-00000068.json", "{damaged");
  auto recent = watch::recent_jobs(w.ctx);
  ASSERT_EQ(recent.size(), 99u);  // the newest 100 ids, one of them unreadable
  EXPECT_EQ(recent.front().id, "1700000103-00000067");
  EXPECT_EQ(recent.back().id, "1700000005-00000005");
}

TEST(WatchNotes, ApprovalTitlesAndBodies) {
  // The rows fix how a title is joined into a sentence: a first capital is lowered when a small
  // letter follows (Publish, Éxport), and kept before another capital (PUblish) or when alone (P).
  // A digit stays as it is.
  struct Case {
    approvals::Requester by;
    std::optional<std::string> agent;
    std::string title, product, want_title, want_body;
    // Last and with a default, so only the build row has to name an action.
    std::string action = "publish";
  };
  using R = approvals::Requester;
  for (const auto& c : std::vector<Case>{
           {R::cli, {}, "Publish 1.2.0 to npm", "app1", "The terminal asks to publish 1.2.0 to npm",
            "My App to npm. Approve or reject it in Portlark."},
           {R::mcp, {}, "PUblish it", "app1", "An agent over MCP asks to PUblish it", "My App to npm. Approve or reject it in Portlark."},
           {R::app, {}, "Éxport", "ghost", "Portlark asks to éxport", "ghost to npm. Approve or reject it in Portlark."},
           {R::mcp, "Claude Code", "P", "app1", "An agent over MCP, calling itself \"Claude Code\" asks to P",
            "My App to npm. Approve or reject it in Portlark."},
           // A client's own name never reads as the person's own program.
           {R::mcp, "the terminal", "P", "app1", "An agent over MCP, calling itself \"the terminal\" asks to P",
            "My App to npm. Approve or reject it in Portlark."},
           {R::cli, {}, "1.2.0 out", "app1", "The terminal asks to 1.2.0 out", "My App to npm. Approve or reject it in Portlark."},
           {R::app, {}, "Run the build command of My App (Site): make", "app1",
            "Portlark asks to run the build command of My App (Site): make", "My App. Approve or reject it in Portlark.", "build"},
       }) {
    approvals::Approval a;
    a.id = "ap-0000000001";
    // The product is looked up by this id in the store; ghost is not saved there, so the body
    // shows the id itself.
    a.product_id = c.product;
    a.requested_by = c.by;
    // The name a client gives itself is expected in quotes after the fixed words for its kind of
    // requester, so it adds to those words and cannot replace them.
    if (c.agent) a.agent = pl::model::AgentRef{"client", *c.agent, std::nullopt};
    a.action = c.action;
    a.plan.title = c.title;
    // The build row's body names the product alone, without "to This computer".
    a.plan.destination = c.action == "build" ? "This computer" : "npm";
    // A fresh store for each row, holding the one product app1, named My App.
    Watching w;
    auto note = watch::approval_note(w.ctx.store, a);
    EXPECT_EQ(note.title, c.want_title);
    EXPECT_EQ(note.body, c.want_body);
    // The target carries the request's id, which ties the note to the request it speaks of.
    EXPECT_EQ(pl::json::to_compact(watch::target_value(*note.target)), R"({"kind":"approval","id":"ap-0000000001"})");
  }
}

TEST(WatchNotes, JobTitlesAndTheirFirstLine) {
  // A failed job's body comes from error and a finished one's from summary, in both cases the
  // first line that isn't blank, trimmed. Fields left empty here stay unset in the record.
  struct Case {
    jobs::JobKind kind;
    jobs::JobState state;
    std::optional<std::string> product, error, summary, agent;
    std::string want_title, want_body;
  };
  using K = jobs::JobKind;
  using S = jobs::JobState;
  // The body's limit is 160 characters, dots included: 160 pass unchanged, while 161 are cut to
  // 157 and "..." is added.
  const std::string x161(161, 'x'), x160(160, 'x'), x157(157, 'x');
  std::string accents;
  // 160 accented letters take 320 bytes in UTF-8 and are still expected whole, so the limit counts
  // characters and not bytes.
  for (int i = 0; i < 160; ++i) accents += "é";
  // 154 + 3 + 4 = 161 characters, one too many. The cut at 157 ends in the three spaces, which are
  // trimmed before the dots are added, leaving 154 letters and "...".
  const std::string spaced = std::string(154, 'x') + "   " + "yyyy";
  // A product name leads the title for build, package and publish. Without a known product, or for
  // another kind such as check, the job's own title is used with "failed" or "done".
  for (const auto& c : std::vector<Case>{
           {K::build, S::failed, "app1", "\n  \n" + x161 + "\nmore", {}, {}, "My App build failed", x157 + "..."},
           {K::build, S::failed, "app1", x160, {}, {}, "My App build failed", x160},
           {K::build, S::failed, "app1", spaced, {}, {}, "My App build failed", std::string(154, 'x') + "..."},
           {K::build, S::succeeded, "app1", {}, {}, {}, "My App built", ""},
           {K::package, S::failed, "app1", {}, {}, {}, "My App packaging failed", "Open Portlark for the log."},
           {K::package, S::succeeded, "app1", {}, "  Made 2 files \r\nand more", {}, "My App packaged", "Made 2 files"},
           {K::publish, S::failed, "app1", accents, {}, {}, "My App publish failed", accents},
           {K::publish, S::succeeded, "app1", {}, {}, "Claude", "My App published", "Started by Claude."},
           {K::publish, S::succeeded, "app1", {}, "Sent.", "Claude", "My App published", "Started by Claude. Sent."},
           {K::build, S::failed, "ghost", "bad", {}, {}, "Job: failed", "bad"},
           {K::build, S::succeeded, {}, {}, {}, {}, "Job: done", ""},
           {K::check, S::succeeded, "app1", {}, "fine", {}, "Job: done", "fine"},
       }) {
    jobs::JobRecord r;
    r.id = "1700000000-0000000a";
    r.kind = c.kind;
    r.state = c.state;
    r.title = "Job";
    r.product_id = c.product;
    r.error = c.error;
    r.summary = c.summary;
    if (c.agent) r.agent = pl::model::AgentRef{"client", *c.agent, std::nullopt};
    Watching w;
    auto note = watch::job_note(w.ctx.store, r);
    // Each check prints the row's other expected text, so a failure shows which row it came from.
    EXPECT_EQ(note.title, c.want_title) << c.want_body;
    EXPECT_EQ(note.body, c.want_body) << c.want_title;
    EXPECT_EQ(note.target->kind, "job");
  }
}

TEST(Watcher, AnnouncesANewRequestOnceInTheBackground) {
  Watching w;
  const std::string id = w.request(approvals::Requester::cli, "Publish 1.2.0 to npm");
  // The first tick finds an id that is not in the record: it announces it, sets the count and
  // writes the record, as the next checks show.
  EXPECT_TRUE(w.tick());
  ASSERT_EQ(w.host.notices.size(), 1u);
  EXPECT_EQ(w.host.notices[0].title, "The terminal asks to publish 1.2.0 to npm");
  EXPECT_EQ(w.host.notices[0].target->id, id);
  // The host keeps each count it is given, so this list also shows how often the watcher set it.
  EXPECT_EQ(w.host.badges, std::vector<uint32_t>{1});
  EXPECT_EQ(w.stored().approvals, std::set<std::string>{id});
  const std::string written = testkit::read_file(w.ctx.root() / "notified.json");
  // The exact bytes matter here: two-space indent, approvals before jobs, and no newline at the
  // end.
  EXPECT_EQ(written, "{\n  \"approvals\": [\n    \"" + id + "\"\n  ],\n  \"jobs\": []\n}");

  w.host.notices.clear();
  EXPECT_FALSE(w.tick());
  w.touch(w.ctx.approvals.dir());  // a full scan that finds the same
  EXPECT_FALSE(w.tick());
  EXPECT_TRUE(w.host.notices.empty());
  // Still one entry: a count that was set and has not changed is not sent again.
  EXPECT_EQ(w.host.badges, std::vector<uint32_t>{1});
}

TEST(Watcher, FocusedOrSwitchedOffRecordsWithoutAnnouncing) {
  // The first round is focused with notifications on, the second unfocused with them off, so each
  // reason has to silence the notes by itself.
  for (bool focused : {true, false}) {
    Watching w;
    const std::string id = w.request(approvals::Requester::mcp, "Publish");
    const std::string build = w.job(jobs::JobKind::build, jobs::JobState::succeeded);
    EXPECT_TRUE(w.tick(focused, /*on=*/focused));
    EXPECT_TRUE(w.host.notices.empty());
    // The ids are recorded although nothing was shown; otherwise they would be announced later,
    // once the window lost focus or the setting was turned on.
    EXPECT_EQ(w.stored(), (watch::Seen{{id}, {build}}));
    // Focus and the setting silence notes only. The icon's count is set all the same.
    EXPECT_EQ(w.host.badges, std::vector<uint32_t>{1});
  }
}

TEST(Watcher, FinishedJobsByKindAndState) {
  Watching w;
  using K = jobs::JobKind;
  using S = jobs::JobState;
  // One job for each way of ending: four that are announced, then cancelled, import and check,
  // which are only recorded, and one still running.
  const std::string built = w.job(K::build, S::succeeded);
  const std::string failed = w.job(K::build, S::failed, "\n\n" + std::string(161, 'x'));
  const std::string cancelled = w.job(K::build, S::cancelled);
  const std::string imported = w.job(K::import, S::succeeded);
  const std::string checked = w.job(K::check, S::failed);
  const std::string packaged = w.job(K::package, S::succeeded);
  const std::string published = w.job(K::publish, S::failed);
  const std::string running = w.job(K::publish, S::running);
  // Finished jobs alone leave the result false, even though four notes were shown.
  EXPECT_FALSE(w.tick());
  // Newest first: the ids grow with each job.
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"My App publish failed", "My App packaged", "My App build failed",
                                                  "My App built"}));
  // The running job is absent. Recording it now would silence the note for its end.
  EXPECT_EQ(w.stored().jobs,
            (std::set<std::string>{built, failed, cancelled, imported, checked, packaged, published}));

  // The same id is saved again in a finished state. The older jobs are in the record by now, so
  // this one alone is announced.
  jobs::JobRecord done = *w.ctx.jobs->get(running);
  done.state = S::succeeded;
  ASSERT_TRUE(w.ctx.jobs->save(done));
  w.touch(w.ctx.jobs->dir());
  w.tick();
  EXPECT_EQ(w.titles(), std::vector<std::string>{"My App published"});
  EXPECT_TRUE(w.stored().jobs.contains(running));
}

TEST(Watcher, WithoutAReadableRecordTheFirstScanOnlyRecords) {
  // Two ways to have no usable record: no file, and a file refused for its repeated field.
  for (std::optional<std::string> notified : {std::optional<std::string>(), std::optional<std::string>(R"({"jobs":[],"jobs":[]})")}) {
    Watching w(notified);
    EXPECT_FALSE(w.watcher.primed());
    const std::string old = w.request(approvals::Requester::cli, "Publish");
    const std::string build = w.job(jobs::JobKind::build, jobs::JobState::failed);
    // What was there before the first scan is taken as already known: recorded and counted, but
    // not announced, so a first start does not flood the user with old items.
    EXPECT_TRUE(w.tick());
    EXPECT_TRUE(w.host.notices.empty());
    EXPECT_EQ(w.stored(), (watch::Seen{{old}, {build}}));
    // The first scan wrote a record, so from here on a new request is announced as usual.
    const std::string fresh = w.request(approvals::Requester::cli, "Publish");
    EXPECT_TRUE(w.tick());
    ASSERT_EQ(w.host.notices.size(), 1u);
    EXPECT_EQ(w.host.notices[0].target->id, fresh);
  }
}

TEST(Watcher, EventsFollowWhatChanged) {
  Watching w;
  // A short name for the fixture's look(), which ticks unfocused with notifications on.
  auto look = [&] { return w.look(); };
  using V = std::vector<std::string>;
  EXPECT_EQ(look(), V{});  // the first look finds nothing waiting and sends nothing
  w.request(approvals::Requester::cli, "Publish");
  EXPECT_EQ(look(), V{"approvals-changed"});
  EXPECT_EQ(look(), V{});
  w.touch(w.ctx.store.library_path());
  EXPECT_EQ(look(), V{"library-changed"});
  // A job that is still running changes the jobs list, although it gives no note.
  w.job(jobs::JobKind::build, jobs::JobState::running);
  EXPECT_EQ(look(), V{"jobs-changed"});
  // A new time on the folder leads to a fresh scan, but the requests are the same as before, so no
  // event is sent.
  w.touch(w.ctx.approvals.dir());
  EXPECT_EQ(look(), V{});
  w.request(approvals::Requester::cli, "Publish");
  w.touch(w.ctx.store.library_path());
  w.job(jobs::JobKind::build, jobs::JobState::running);
  // Several changes in one look give one event each, in this fixed order.
  EXPECT_EQ(look(), (V{"approvals-changed", "library-changed", "jobs-changed"}));

  // A request decided elsewhere (the terminal's no) leaves the waiting list
  // and joins the decisions: the page reads both again. A decided one whose
  // state moves on (started, failed) changes what the page lists too.
  const std::string decided = w.request(approvals::Requester::cli, "Publish");
  EXPECT_EQ(look(), V{"approvals-changed"});
  ASSERT_TRUE(w.ctx.approvals.reject_with_note(decided, "Withdrawn: x"));
  w.touch(w.ctx.approvals.dir());
  EXPECT_EQ(look(), V{"approvals-changed"});
  ASSERT_TRUE(w.ctx.approvals.mark_failed(decided));
  w.touch(w.ctx.approvals.dir());
  EXPECT_EQ(look(), V{"approvals-changed"});
  EXPECT_EQ(look(), V{});

  // A product's own document written elsewhere (its releases after the
  // terminal's rollback) is a change of the library.
  fs::create_directories(w.ctx.store.product_dir("app1"));
  EXPECT_EQ(look(), V{"library-changed"});
  ASSERT_TRUE(w.ctx.store.put_doc("app1", "releases", pl::json::Value(pl::json::Array{})));
  w.touch(w.ctx.store.product_dir("app1"));
  EXPECT_EQ(look(), V{"library-changed"});
  EXPECT_EQ(look(), V{});

  // A folder that cannot be read: no requests, a count of 0.
  fs::remove_all(w.ctx.approvals.dir());
  // Two requests were still waiting before the folder went, so the list did change and the event
  // is due.
  EXPECT_EQ(look(), V{"approvals-changed"});
  EXPECT_EQ(w.host.badges.back(), 0u);
  // Ids that no longer wait leave the record too.
  EXPECT_TRUE(w.stored().approvals.empty());
}

TEST(Watcher, AProductFolderMovedAwayOrBackIsALibraryChangeAtTheNextLook) {
  Watching w;
  const fs::path folder = w.dir / "acme";
  fs::create_directories(folder);
  pl::model::Product p;
  p.id = "acme";
  p.name = "Acme";
  // Only a product with a root has a folder that can go missing; the fixture's own app1 has none.
  p.root = folder;
  ASSERT_TRUE(w.ctx.store.save_product(p));
  auto look = [&] { return w.look(); };
  using V = std::vector<std::string>;
  // The first look takes note that the folder is there. Without it the later looks would have
  // nothing to compare with.
  EXPECT_EQ(look(), V{});
  // No stamp of the store changes when a folder goes.
  fs::rename(folder, w.dir / "acme-moved");
  EXPECT_EQ(look(), V{"library-changed"});
  EXPECT_EQ(look(), V{});
  fs::rename(w.dir / "acme-moved", folder);
  EXPECT_EQ(look(), V{"library-changed"});
  EXPECT_EQ(look(), V{});
}

TEST(Watcher, AFailingBadgeIsTriedFiveTimesUntilTheNextFullScan) {
  Watching w;
  // The host still records each attempt, so the size of badges counts tries and not successes.
  w.host.badge_ok = false;
  w.request(approvals::Requester::cli, "Publish");
  w.tick();
  // Nine ticks in all, but only five tries: a failing count is not retried without end.
  for (int i = 0; i < 8; ++i) w.tick();
  EXPECT_EQ(w.host.badges.size(), 5u);
  // A changed folder brings a full scan, which allows new tries even though the count is still 1.
  w.touch(w.ctx.jobs->dir());
  w.tick();
  EXPECT_EQ(w.host.badges.size(), 6u);
  w.host.badge_ok = true;
  w.tick();
  w.tick();
  // Five tries, one after the full scan, and the seventh, which succeeds; the last tick sends
  // nothing more. Each of them carried the count 1.
  EXPECT_EQ(w.host.badges, std::vector<uint32_t>(7, 1));
}

TEST(NotificationsSetting, ReadAgainOnlyWhenTheFileChanges) {
  Watching w;
  // Keeps the last value with the file's time, so one object has to be used throughout to test
  // what it remembers.
  watch::NotificationsSetting setting;
  EXPECT_TRUE(setting.get(w.ctx.store));  // no settings: on
  pl::desktop::AppSettings off;
  off.notifications = false;
  ASSERT_TRUE(pl::desktop::save_settings(w.ctx.store, off));
  const fs::path file = w.ctx.store.global_path("settings");
  // Gives the file a time unlike the one it was written with, so the change shows even on a coarse
  // clock.
  w.touch(file);
  EXPECT_FALSE(setting.get(w.ctx.store));

  // Another value behind the same time is not read.
  const auto stamp = fs::last_write_time(file);
  testkit::write_file(file, R"({"notifications":true})");
  // Putting the old time back hides the new content: the answer stays false although the file now
  // says true.
  fs::last_write_time(file, stamp);
  EXPECT_FALSE(setting.get(w.ctx.store));

  // A file that is gone counts as a change, back to the default of on. The second call checks that
  // the answer stays the same while the file is missing.
  fs::remove(file);
  EXPECT_TRUE(setting.get(w.ctx.store));
  EXPECT_TRUE(setting.get(w.ctx.store));
}

TEST(Watcher, TheWindowsWatcherStartsWithTheApp) {
  testkit::TempDir dir;
  // Must come before start(), which is given only the host and so has to find the store by itself.
  use_store(dir / "store");
  {
    auto ctx = pl::Context::open_for_tests(dir / "store");
    pl::approvals::Plan plan;
    plan.title = "Publish";
    ASSERT_TRUE(ctx->approvals.request("app1", "publish", nullptr, plan, approvals::Requester::cli));
  }
  FakeHost host;
  host.watch = true;
  // Setting a hook returns the previous one, so it is taken out and put straight back: a way to
  // read it, kept for restoring at the end.
  const auto hook = pl::set_internal_error_hook({});
  pl::set_internal_error_hook(hook);
  auto app = pl::desktop::start(host);
  // The app watches in the background, so the test waits for the event and does not expect it at
  // once.
  EXPECT_TRUE(testkit::wait_until([&] {
    for (const auto& e : host.seen())
      if (e.name == "approvals-changed") return true;
    return false;
  }));
  // The app is ended before the hook is restored and the file checked, and while host, which it
  // uses, still exists.
  app.reset();
  pl::set_internal_error_hook(hook);  // the crash guard's names this store
  EXPECT_TRUE(fs::exists(dir / "store/notified.json"));
}

// The watcher driven by lines of input, as bridge::watch prints what it does.
TEST(WatchLines, LooksPrintNotesCountsAndEvents) {
  struct Case {
    std::string input;
    std::vector<std::string> out;  // NOTE stands for the request's note
  };
  // Each input line is answered by its output and then a done line, even an unknown one. A failed
  // count prints nothing; after "badge ok" the next look tries again and prints it. A focused look
  // leaves out the note but keeps the count and the event.
  for (const auto& c : std::vector<Case>{
           {"look\nlook\n", {"NOTE", R"({"badge":1})", R"({"event":"approvals-changed"})", R"({"done":true})",
                             R"({"done":true})"}},
           {"look focused\n", {R"({"badge":1})", R"({"event":"approvals-changed"})", R"({"done":true})"}},
           {"badge fail\nlook\nlook\nbadge ok\nlook\nnonsense\n",
            {R"({"done":true})", "NOTE", R"({"event":"approvals-changed"})", R"({"done":true})", R"({"done":true})",
             R"({"done":true})", R"({"badge":1})", R"({"done":true})", R"({"error":"unknown line: nonsense"})",
             R"({"done":true})"}},
       }) {
    testkit::TempDir dir;
    const fs::path root = dir / "store";
    std::string id;
    {
      auto ctx = pl::Context::open_for_tests(root);
      ASSERT_TRUE(ctx);
      pl::model::Product p;
      p.id = "app1";
      p.name = "My App";
      ASSERT_TRUE(ctx->store.save_product(p));
      approvals::Plan plan;
      plan.title = "Publish 1.2.0 to npm";
      plan.destination = "npm";
      id = ctx->approvals.request("app1", "publish", nullptr, plan, approvals::Requester::cli)->id;
    }
    // An empty object is a readable record, so the first look announces the request and does not
    // merely record it.
    testkit::write_file(root / "notified.json", "{}");
    use_store(root);
    // fmemopen takes a writable buffer, so the constant case is copied. The copy must outlive in.
    std::string input = c.input;
    FILE* in = fmemopen(input.data(), input.size(), "r");
    char* printed = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&printed, &size);
    ASSERT_TRUE(in && out);
    const int status = pl::desktop::bridge::watch(in, out, stderr);
    std::fclose(in);
    // open_memstream sets printed and size for good only on a flush or close, so they are read
    // after this. The buffer then belongs to the test, which frees it.
    std::fclose(out);
    const std::string text(printed, size);
    std::free(printed);
    ASSERT_EQ(status, 0);
    std::vector<std::string> want = c.out;
    // The request's id is made while the test runs, so the note's line can only be completed here.
    for (auto& line : want)
      if (line == "NOTE")
        line = R"({"note":{"target":{"kind":"approval","id":")" + id +
               R"("},"title":"The terminal asks to publish 1.2.0 to npm","body":"My App to npm. Approve or reject it in Portlark."}})";
    EXPECT_EQ(testkit::lines(text), want) << c.input;
    // The lines-driven form writes the record as well, and does so for the focused look that
    // printed no note.
    EXPECT_NE(testkit::read_file(root / "notified.json").find(id), std::string::npos);
  }
}

}  // namespace
