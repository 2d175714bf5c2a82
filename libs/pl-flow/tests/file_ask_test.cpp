// flow::publish::file in this process: each refusal in the order the steps
// run, the suggested destination added for a filing and dropped again when
// the filing fails, and the product read by the caller alone, but for the
// one look under the library's lock that its destination is still the one
// read (the opens of "library.json" counted with inotify while `file` runs).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "pl/flow/publish.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = pl::flow::publish;
using pl::model::Artifact;
using pl::model::DestinationConfig;

// Counts the opens of one file name in a folder.
class Opens {
 public:
  Opens(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Opens() {
    if (fd_ >= 0) close(fd_);
  }
  Opens(const Opens&) = delete;
  Opens& operator=(const Opens&) = delete;
  bool watching() const { return fd_ >= 0; }
  // The opens since the last call.
  size_t take() {
    size_t count = 0;
    alignas(inotify_event) std::array<char, 8192> buffer{};
    for (;;) {
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof event;
        if (event.len > 0 && name == name_) ++count;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
};

DestinationConfig dest(std::string kind, std::string label) {
  return {std::move(kind), std::move(label), {}, "", pl::model::Channel::stable};
}

struct FileAsk : ::testing::Test {
  testkit::TempDir t;
  fs::path folder = t / "demo";
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  Artifact zip{folder / "dist/app.zip", "zip", pl::model::Platform::web, 3, std::nullopt};

  void SetUp() override {
    testkit::write_file(folder / "dist/app.zip", "zip");
    testkit::write_file(folder / "VERSION", "1.4.0\n");
    save(std::string("1.4.0"), {dest("this-mac", "Here")});
  }
  void save(std::optional<std::string> version, std::vector<DestinationConfig> destinations) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.version = std::move(version);
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  // A finished build of the product at `version` that made `files`.
  void built(const std::string& version, std::vector<Artifact> files) {
    const pl::json::Value data = pl::json::Value::object({{"version", version}});
    auto record = ctx.jobs->spawn_with("demo", pl::jobs::JobKind::build, "Build", false, data,
                                       [files, data](pl::jobs::JobCtx) {
                                         return pl::Result<pl::jobs::JobOutput>(
                                             pl::jobs::JobOutput{"Built", files, data});
                                       });
    ASSERT_TRUE(record);
    ASSERT_TRUE(ctx.jobs->wait(record->id));
  }
  pl::model::Product product() { return *ctx.store.product("demo"); }
  std::string refusal(publish::FileAsk ask) {
    auto filed = publish::file(ctx, product(), std::move(ask));
    return filed ? "filed " + filed->request.id : filed.error().display();
  }
  static publish::FileAsk by_text(std::string to, std::optional<std::string> version = std::nullopt) {
    publish::FileAsk ask;
    ask.to = std::move(to);
    ask.version = std::move(version);
    return ask;
  }
  size_t requests() { return ctx.approvals.list(false).size(); }
};

TEST_F(FileAsk, EachStepRefusesInItsTurn) {
  // The version comes first, before the destination is even looked for.
  save(std::nullopt, {dest("this-mac", "Here")});
  fs::remove(folder / "VERSION");
  EXPECT_EQ(refusal(by_text("nowhere")), "Demo has no version; pass one with --version, for example --version 1.0.0");

  // Then the version gate against the newest files, still before the destination.
  testkit::write_file(folder / "VERSION", "1.4.0\n");
  save(std::string("1.4.0"), {dest("this-mac", "Here")});
  built("1.4.0", {zip});
  EXPECT_EQ(refusal(by_text("nowhere", "1.5.0")), "The newest build is 1.4.0. Build 1.5.0 first, or publish 1.4.0.");

  // Then the destination.
  EXPECT_EQ(refusal(by_text("nowhere")), "not found: destination nowhere of Demo. Known: 0: Here (this-mac)");

  // Then the checks before filing: the chosen files must still be there.
  publish::FileAsk gone;
  gone.to = size_t{0};
  gone.version = "1.4.0";
  gone.files = std::vector<Artifact>{{folder / "dist/gone.zip", "zip", pl::model::Platform::web, 3, std::nullopt}};
  EXPECT_NE(refusal(gone).find("gone.zip"), std::string::npos) << refusal(gone);
  // A destination past the end is the filing's own refusal.
  gone.to = size_t{4};
  EXPECT_EQ(refusal(gone), "not found: destination 4 of Demo");
  EXPECT_EQ(requests(), 0u);

  // Nothing refuses: filed once, then found waiting.
  auto filed = publish::file(ctx, product(), by_text("here"));
  ASSERT_TRUE(filed) << filed.error().display();
  EXPECT_FALSE(filed->already_waiting);
  EXPECT_FALSE(filed->added);
  auto again = publish::file(ctx, product(), by_text("0"));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->already_waiting);
  EXPECT_EQ(again->request.id, filed->request.id);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(FileAsk, ASuggestedDestinationIsAddedAndDroppedWhenTheFilingFails) {
  save(std::string("1.4.0"), {});
  // Nothing was built: the filing refuses and the destination that needs
  // nothing more goes again.
  EXPECT_EQ(refusal(by_text(" This-Mac ")), "Nothing to publish yet: build and package Demo first.");
  EXPECT_TRUE(product().destinations.empty());

  built("1.4.0", {zip});
  auto filed = publish::file(ctx, product(), by_text("this-mac"));
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_TRUE(filed->added);
  EXPECT_EQ(filed->added->index, 0u);
  EXPECT_EQ(filed->added->label, std::string(pl::model::this_computer_label()) + " (test)");
  EXPECT_EQ(product().destinations.size(), 1u);
}

TEST_F(FileAsk, TheProductIsReadByTheCallerAlone) {
  built("1.4.0", {zip});
  Opens library(t / "store", "library.json");
  if (!library.watching()) GTEST_SKIP() << "inotify is not available here";

  const pl::model::Product read = product();
  EXPECT_EQ(library.take(), 1u);
  publish::FileAsk chosen;
  chosen.to = size_t{0};
  chosen.version = "1.4.0";
  chosen.files = std::vector<Artifact>{zip};
  auto filed = publish::file(ctx, read, std::move(chosen));
  ASSERT_TRUE(filed) << filed.error().display();
  EXPECT_EQ(library.take(), 1u) << "only the look under the library's lock";

  // With the newest files, the version refresh reads and saves it too.
  ASSERT_TRUE(ctx.approvals.withdraw(filed->request.id));
  filed = publish::file(ctx, read, by_text("here"));
  ASSERT_TRUE(filed) << filed.error().display();
  EXPECT_EQ(library.take(), 2u);
}

}  // namespace

namespace {

// Release notes go public and stand in the plan the person approves: typed
// notes with control text are refused before anything else is looked at,
// and nothing is filed; line breaks and tabs are notes' own.
TEST_F(FileAsk, ReleaseNotesWithControlTextAreRefusedFirst) {
  built("1.4.0", {zip});
  save(std::nullopt, {dest("this-mac", "Here")});
  fs::remove(folder / "VERSION");
  const std::string lines = "; its lines cannot hold control characters.";
  struct Case {
    std::string notes, refusal;
  } cases[] = {
      {"Fixed \x1b[2K\rnothing", "The release notes' text holds an escape character (U+001B)" + lines},
      {"Fixes\n\u202egpj.exe", "The release notes' text holds a bidirectional control (U+202E)" + lines},
      {"ring\x07", "The release notes' text holds the control character U+0007" + lines},
      {"a\xff", "The release notes' text is not UTF-8 text."},
      {std::string(publish::kMaxNotesBytes + 1, 'n'),
       "The release notes' text is 262145 bytes; the text of release notes holds at most 256 KiB."},
  };
  for (const auto& c : cases) {
    publish::FileAsk ask = by_text("nowhere");
    ask.notes = c.notes;
    // Refused before the missing version or the unknown destination.
    EXPECT_EQ(refusal(std::move(ask)), c.refusal);
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(publish::check_notes("## 1.4.0\n\n- Faster\tstart\r\n- Fixes"));
}

}  // namespace
