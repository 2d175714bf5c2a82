// The maker's shared app registry: tolerant reading, the refusals that leave a
// file alone, and registrations that change only the product's own element.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/eco/shared/family.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace family = pl::eco::family;
namespace fs = std::filesystem;
namespace json = pl::json;

constexpr std::string_view kNow = "2023-11-14T22:13:20Z";

std::string listed(const fs::path& folder) {
  json::Array list;
  for (const auto& e : family::registry_in(folder)) list.push_back(family::entry_value(e));
  return json::to_compact(json::Value(std::move(list)));
}

family::RegistryEntry entry(std::string_view text) { return family::entry_from_text(text).value(); }

// Replaces every "$T" with the folder.
std::string with_t(std::string text, const fs::path& t) {
  for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, t.string());
  return text;
}

// Runs the body once in each object order: the files keep their own order in both.
template <class F>
void in_both_orders(F body) {
  for (auto order : {json::ObjectOrder::Insertion, json::ObjectOrder::Sorted}) {
    json::set_object_order(order);
    body();
  }
  json::set_object_order(json::ObjectOrder::Insertion);
}

TEST(Registry, ReadsBothFormsAndSkipsWhatDoesNotRead) {
  testkit::TempDir t;
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {"not json", "[]"},
      {"5", "[]"},
      {R"("products")", "[]"},
      {R"({"products":{"name":"A","root":"/a"}})", "[]"},
      {R"({"other":1})", "[]"},
      {R"([7,{"root":"/x"},{"name":"B","root":"/b","bundle_id":"b","bundleId":"b"},{"name":"C","root":"/c","apps":"x"},)"
       R"({"name":"D","root":"/d","bundle_id":3},{"name":"E","root":"/e","updated":null},)"
       R"({"name":"F","root":"/f","z":{"k":1,"a":2},"bundleId":"f.g","apps":["showlark"],"m":null}])",
       R"([{"name":"F","root":"/f","bundle_id":"f.g","apps":["showlark"],"updated":"","z":{"k":1,"a":2},"m":null}])"},
      {R"({"before":1,"products":[{"name":"G","root":"/g","bundle_id":null,"updated":"u"}],"after":[]})",
       R"([{"name":"G","root":"/g","bundle_id":null,"apps":[],"updated":"u"}])"},
  };
  in_both_orders([&] {
    for (const auto& c : cases) {
      testkit::write_file(t / "registry.json", c.file);
      EXPECT_EQ(listed(t.path()), c.want) << c.file;
    }
  });
  EXPECT_EQ(listed(t / "missing"), "[]");
}

TEST(Registry, FilesItCannotUnderstandAreLeftAlone) {
  testkit::TempDir t;
  const std::string path = (t / "registry.json").string();
  const std::string end = "; Portlark leaves it as it is. Fix or move it, then try again.";
  struct Case {
    std::string file, message;
  };
  const Case cases[] = {
      {"not json", path + " is not valid JSON (expected ident at line 1 column 2)" + end},
      {R"({"products":{}})", path + R"( has a "products" field that is not a list)" + end},
      {"12", path + " is neither a list nor an object" + end},
      {R"("text")", path + " is neither a list nor an object" + end},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "registry.json", c.file);
    auto r = family::register_in(t.path(), entry(R"({"name":"Notes","root":"/p","apps":["portlark"]})"));
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(testkit::read_file(t / "registry.json"), c.file);
  }
  // A file that cannot be read is no missing file: nothing is written.
  fs::remove(t / "registry.json");
  fs::create_directory(t / "registry.json");
  EXPECT_FALSE(family::register_in(t.path(), entry(R"({"name":"N","root":"/p"})")));
  EXPECT_TRUE(fs::is_directory(t / "registry.json"));
}

TEST(Registry, FirstRegistrationMakesTheFolderAndFile) {
  testkit::TempDir t;
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock use(clock);
  const fs::path folder = t / "a/b";
  ASSERT_TRUE(family::register_in(folder, entry(R"({"name":"Notes","root":"/p","apps":["portlark"],"k":[1]})")));
  EXPECT_EQ(testkit::read_file(folder / "registry.json"),
            "{\n  \"products\": [\n    {\n      \"name\": \"Notes\",\n      \"root\": \"/p\",\n"
            "      \"bundle_id\": null,\n      \"apps\": [\n        \"portlark\"\n      ],\n"
            "      \"updated\": \"2023-11-14T22:13:20Z\",\n      \"k\": [\n        1\n      ]\n    }\n  ]\n}");
  EXPECT_EQ(listed(folder),
            R"([{"name":"Notes","root":"/p","bundle_id":null,"apps":["portlark"],"updated":"2023-11-14T22:13:20Z","k":[1]}])");
}

TEST(Registry, UpdatesOnlyTheFirstElementOfTheSameRoot) {
  testkit::TempDir t;
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock use(clock);
  // The first element has both spellings and no name: never listed, still matched
  // by its root (gone, stored with a trailing "/"); `apps` is a string.
  const std::string before =
      R"({"owner":"ramplark","products":[7,{"root":"$T/gone/","bundle_id":"x","bundleId":"y","apps":"ramplark",)"
      R"("note":1},{"name":"Twin","root":"$T/gone"}],"tail":true})";
  const std::string after =
      R"({"owner":"ramplark","products":[7,{"root":"$T/gone/","bundle_id":"x","bundleId":"c.d","apps":["portlark"],)"
      R"("note":2,"name":"Notes","updated":"2023-11-14T22:13:20Z","icon":"i"},{"name":"Twin","root":"$T/gone"}],"tail":true})";
  in_both_orders([&] {
    testkit::write_file(t / "registry.json", with_t(before, t.path()));
    EXPECT_EQ(listed(t.path()), with_t(R"([{"name":"Twin","root":"$T/gone","bundle_id":null,"apps":[],"updated":""}])", t.path()));
    ASSERT_TRUE(family::register_in(
        t.path(), entry(with_t(R"({"name":"Notes","root":"$T/gone","bundle_id":"c.d","apps":["portlark"],"note":2,"icon":"i"})",
                               t.path()))));
    EXPECT_EQ(json::to_compact(json::parse_in_order(testkit::read_file(t / "registry.json")).value()),
              with_t(after, t.path()));
  });
}

TEST(Registry, RegisteringAgainMergesAppsAndKeepsTheBundleId) {
  testkit::TempDir t;
  fs::create_directories(t / "real");
  fs::create_directory_symlink(t / "real", t / "link");
  // Stored as a bare array with the real folder; registered through the link.
  testkit::write_file(t / "registry.json",
                      with_t(R"([{"name":"Old","root":"$T/real","bundle_id":"a.b","apps":["ramplark","portlark"]}])", t.path()));
  ASSERT_TRUE(family::register_in(t.path(), entry(with_t(R"({"name":"New","root":"$T/link/","apps":["showlark","portlark"]})", t.path()))));
  ASSERT_TRUE(family::register_in(t.path(), entry(R"({"name":"Other","root":"/elsewhere"})")));
  auto list = family::registry_in(t.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "New");
  EXPECT_EQ(list[0].root, (t / "real").string());
  EXPECT_EQ(list[0].bundle_id, "a.b");
  EXPECT_EQ(list[0].apps, (std::vector<std::string>{"ramplark", "portlark", "showlark"}));
  EXPECT_EQ(list[1].bundle_id, std::nullopt);
  EXPECT_TRUE(testkit::read_file(t / "registry.json").starts_with("[\n"));
}

TEST(Registry, ANewRootThatIsNotUtf8IsRefused) {
  testkit::TempDir t;
  family::RegistryEntry e;
  e.name = "N";
  e.root = "/p\xff";
  auto r = family::register_in(t.path(), e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The project folder /p\xEF\xBF\xBD is not valid UTF-8, so it cannot be written to " +
                                     (t / "registry.json").string() + ".");
  EXPECT_FALSE(fs::exists(t / "registry.json"));
}

TEST(Registry, SameRoot) {
  testkit::TempDir t;
  fs::create_directories(t / "real/sub");
  fs::create_directory_symlink(t / "real", t / "link");
  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {t / "real", t / "link", true},
      {t / "link/sub/", t / "real/./sub", true},
      {t / "gone/", t / "gone", true},
      {"/x//y/./z", "/x/y/z///", true},
      {"/x/y", "/x/y/z", false},
      {t / "real", t / "gone", false},
      {"/p\xff", "/p\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(family::same_root(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Registry, TovikHomeFollowsTheVariable) {
  testkit::TempDir t;
  testkit::ScopedEnv scoped({{"TOVIKLABS_HOME", "/shared/tovik"}, {"HOME", t.str()}, {"XDG_DATA_HOME", (t / "data").string()}});
  EXPECT_EQ(family::tovik_home(), fs::path("/shared/tovik"));
  ::unsetenv("TOVIKLABS_HOME");
  EXPECT_EQ(family::tovik_home(), t / "data/tovik-labs");
}

}  // namespace
