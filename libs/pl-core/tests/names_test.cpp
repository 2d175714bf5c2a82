#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <chrono>

#include "pl/base/clock.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::store;

TEST(Names, Slug) {
  const std::pair<std::string, std::string> cases[] = {
      {"My App!", "my-app"},
      {"  Hello ,   World  ", "hello-world"},
      {"Rock & Roll 2", "rock-roll-2"},
      {"---", "product"},
      {"", "product"},
      {"Caf\u00e9 Cr\u00e8me", "cafe-creme"},
      {"\u00c5ngstr\u00f6m-\u00dcber", "angstrom-uber"},
      {"Stra\u00dfe", "strasse"},
      {"\u041c\u043e\u0451 \u043f\u0440\u0438\u043b\u043e\u0436\u0435\u043d\u0438\u0435", "moe-prilozenie"},
      {"a\u2603b", "a-b"},  // no ASCII form: only a separator
      {"\xff" "bad", "bad"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slug(in), out) << in;
}

TEST(Names, Sanitize) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Product/1.0", "My-Product-1.0"},
      {"..hidden..", "hidden"},
      {"\u00e9", "-"},
      {"...", "x"},
      {"", "x"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"a/b\\c", "a-b-c"},
      {"Keep_Case-1.2", "Keep_Case-1.2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize(in), out) << in;
}

TEST(Names, DefaultRootFromTheEnvironment) {
  testkit::TempDir t;
  auto root = [](const testkit::Env& env) {
    testkit::ScopedEnv scoped(env);
    return pl::store::default_root().native();
  };
  const std::string home = (t / "home").string();
  EXPECT_EQ(root({{"PORTLARK_HOME", t.str()}}), t.str());
  EXPECT_EQ(root({{"-PORTLARK_HOME", ""}, {"-XDG_DATA_HOME", ""}, {"HOME", home}}), home + "/.local/share/portlark");
  EXPECT_EQ(root({{"-PORTLARK_HOME", ""}, {"XDG_DATA_HOME", "/data"}, {"HOME", home}}), "/data/portlark");
  // A relative XDG_DATA_HOME is no base folder.
  EXPECT_EQ(root({{"-PORTLARK_HOME", ""}, {"XDG_DATA_HOME", "data"}, {"HOME", home}}), home + "/.local/share/portlark");
  EXPECT_EQ(root({{"-PORTLARK_HOME", ""}, {"-XDG_DATA_HOME", ""}, {"-HOME", ""}}), "/.local/share/portlark");
  EXPECT_EQ(root({{"PORTLARK_HOME", ""}}), "");
}

TEST(Names, AnOlderLibraryKeepsBeingUsedAndIsNamedOnce) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  const fs::path old = home / "Library/Application Support/Tovik Labs/Portlark";
  testkit::ScopedEnv scoped({{"-PORTLARK_HOME", ""}, {"XDG_DATA_HOME", (t / "data").string()}, {"HOME", home.string()}});
  EXPECT_EQ(default_root(), t / "data/portlark");
  EXPECT_EQ(old_root_note(default_root()), std::nullopt);

  fs::create_directories(old);
  EXPECT_EQ(default_root(), old);
  EXPECT_EQ(library_under(home), old);
  const auto note = old_root_note(old);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find(old.string()), std::string::npos) << *note;
  EXPECT_NE(note->find((t / "data/portlark").string()), std::string::npos) << *note;
  EXPECT_EQ(old_root_note(old), std::nullopt);  // said once, in any later process too
  EXPECT_TRUE(fs::is_directory(old));
}

// The library, the folder of the agent connector and the guide, and the app
// registry's folder follow one rule: XDG_DATA_HOME, else ~/.local/share,
// unless the folder an earlier version made is there.
TEST(Names, EveryDataFolderFollowsXdgAndKeepsAnOlderOne) {
  struct Case {
    fs::path (*under)(const fs::path&);
    std::string older, name;
  };
  const Case cases[] = {{library_under, "Tovik Labs/Portlark", "portlark"},
                        {shared_dir_under, "TovikBuild", "tovik-build"},
                        {family_dir_under, "Tovik Labs", "tovik-labs"}};
  for (const auto& c : cases) {
    testkit::TempDir t;
    const fs::path home = t / "home";
    {
      testkit::ScopedEnv scoped(testkit::Env{{"XDG_DATA_HOME", (t / "data").string()}});
      EXPECT_EQ(c.under(home), t / "data" / c.name);
    }
    {
      testkit::ScopedEnv scoped(testkit::Env{{"-XDG_DATA_HOME", ""}});
      EXPECT_EQ(c.under(home), home / ".local/share" / c.name);
      const fs::path older = home / "Library/Application Support" / c.older;
      fs::create_directories(older);
      EXPECT_EQ(c.under(home), older);
    }
    testkit::ScopedEnv scoped(testkit::Env{{"XDG_DATA_HOME", (t / "data").string()}});
    EXPECT_EQ(c.under(home), home / "Library/Application Support" / c.older) << c.name;
  }
}

TEST(Names, AnOlderLibraryIsNotNamedWhenPortlarkHomeChoosesTheFolder) {
  testkit::TempDir t;
  const fs::path old = t / "Library/Application Support/Tovik Labs/Portlark";
  fs::create_directories(old);
  testkit::ScopedEnv scoped({{"PORTLARK_HOME", old.string()}, {"HOME", t.str()}});
  EXPECT_EQ(old_root_note(default_root()), std::nullopt);
}

TEST(Names, ShortTime) {
  // Noon UTC keeps "today" and "yesterday" clear of the date line in every zone.
  pl::clock::FakeClock fake(pl::dates::Instant{} + std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z
  pl::clock::ScopedClock scope(fake);
  auto off = pl::dates::local_offset(pl::clock::now());
  auto earlier = pl::clock::now() - std::chrono::minutes(5);
  auto yesterday = pl::clock::now() - std::chrono::hours(24);
  pl::dates::Parsed e = pl::dates::moment(earlier), y = pl::dates::moment(yesterday);
  EXPECT_EQ(short_time(pl::dates::rfc3339(earlier)), "today " + pl::dates::hh_mm(e, off));
  EXPECT_EQ(short_time(pl::dates::rfc3339(yesterday)),
            pl::dates::date_text(y, off) + " " + pl::dates::hh_mm(y, off));
  EXPECT_EQ(short_time("soon"), "soon");
  EXPECT_EQ(local_date(), pl::dates::date_text(pl::clock::now(), off));
}

}  // namespace

namespace {

TEST(Names, LocalOffsetFollowsTheTimeZone) {
  struct Case {
    const char* tz;
    int32_t total, h, m, s;
  };
  const Case cases[] = {
      {"UTC0", 0, 0, 0, 0},
      {"IST-5:30", 19800, 5, 30, 0},
      {"XYZ+3:30:15", -12615, -3, -30, -15},
  };
  const auto t = pl::dates::Instant{} + std::chrono::seconds(1700000000);
  for (const auto& c : cases) {
    pl::dates::UtcOffset o;
    {
      testkit::ScopedEnv scoped(testkit::Env{{"TZ", c.tz}});
      ::tzset();  // the C library reads TZ again only when asked
      o = pl::store::local_offset(t);
    }
    ::tzset();
    EXPECT_EQ(o.total_seconds, c.total) << c.tz;
    EXPECT_EQ((std::array{o.hours(), o.minutes(), o.seconds()}), (std::array{c.h, c.m, c.s})) << c.tz;
  }
}

}  // namespace
