// The hand-written scans of Xcode project files and Swift package manifests.
#include <gtest/gtest.h>

#include "pl/detect/stacks.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::detect::stacks::names_after;
using pl::detect::stacks::pbx_values;
using List = std::vector<std::string>;

TEST(PbxValues, SettingsInProjectText) {
  struct Case {
    const char* what;
    const char* text;
    List values;
  };
  const Case cases[] = {
      {"plain and quoted", "\t\tK = macosx;\n\t\tK = \"iphoneos\";\n", {"macosx", "iphoneos"}},
      {"repeats kept once, in first order", "K = b;\nK = a;\nK = b;\n", {"b", "a"}},
      {"two on one line", "K = one; K = two; OTHER = x;", {"one", "two"}},
      {"leading braces", "{K = v;};\n{{ K = w;", {"v", "w"}},
      {"longer key and missing =", "K_SUFFIX = x;\nK x;\nKK = y;\n", {}},
      {"spaces before = and CRLF", "K\t  =  v1 ;\r\nK=v2\r\n", {"v1", "v2"}},
      {"empty values dropped", "K = ;\nK = \"\";\nK = \"v\";", {"v"}},
      {"value keeps inner quotes and spaces", "K = \"a \"b\" c\";", {"a \"b\" c"}},
      {"no line break at the end", "K = last", {"last"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pbx_values(c.text, "K"), c.values) << c.what;
}

TEST(NamesAfter, QuotedNameRightAfterTheMarker) {
  struct Case {
    const char* what;
    const char* text;
    List names;
  };
  const Case cases[] = {
      {"one", R"(.executable(name: "tool", targets: ["tool"]))", {"tool"}},
      {"white space and line breaks", ".executable(\n    name:\t \"a b\"\n)", {"a b"}},
      {"repeats once, first first", R"(.executable(name: "b") .executable(name: "a") .executable(name: "b"))",
       {"b", "a"}},
      {"a blank before the colon", R"(.executable(name : "x"))", {}},
      {"another argument first", R"(.executable(path: "p", name: "x"))", {}},
      {"not quoted", R"(.executable(name: tool))", {}},
      {"no closing quote", R"(.executable(name: "tool)", {}},
      {"no escapes: the name ends at the next quote", R"(.executable(name: "a\"b"))", {"a\\"}},
      {"empty name", R"(.executable(name: ""))", {""}},
      {"a failed one does not stop the next", R"(.executable(name: x) .executable(name: "y"))", {"y"}},
      {"marker missing", R"(.library(name: "lib"))", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_after(c.text, ".executable("), c.names) << c.what;
  EXPECT_EQ(names_after(R"(let package = Package(name: "Kit", products: [])", "Package("), List{"Kit"});
  EXPECT_EQ(names_after("anything", ""), List{});
}

}  // namespace

namespace {

// The workspace an earlier step made is found as the command builds: one in
// its folder, whose name fills the scheme and the archive.
TEST(FindWorkspace, TheOneInTheFolderNamesTheBuild) {
  using pl::model::CommandSpec;
  auto made = [] {
    return CommandSpec("xcodebuild", {"-workspace", std::string(pl::detect::stacks::kMadeWorkspace), "-scheme", "*",
                                      "-archivePath", "build/*.xcarchive", "archive"});
  };
  testkit::TempDir dir;
  CommandSpec none = made();
  EXPECT_EQ(pl::detect::stacks::find_workspace(none, dir.path()), std::nullopt);
  EXPECT_EQ(none, made());

  std::filesystem::create_directories(dir / "Lark Notes.xcworkspace");
  testkit::write_file(dir / "Lark.xcodeproj/project.pbxproj", "");
  CommandSpec one = made();
  EXPECT_EQ(pl::detect::stacks::find_workspace(one, dir.path()), "Lark Notes.xcworkspace");
  EXPECT_EQ(one.args, (List{"-workspace", "Lark Notes.xcworkspace", "-scheme", "Lark Notes", "-archivePath",
                            "build/Lark Notes.xcarchive", "archive"}));

  // A workspace named by detection, or another program, is left as it is.
  CommandSpec named("xcodebuild", {"-workspace", "Lark.xcworkspace", "-scheme", "*"});
  EXPECT_EQ(pl::detect::stacks::find_workspace(named, dir.path()), std::nullopt);
  EXPECT_EQ(named.args[1], "Lark.xcworkspace");

  std::filesystem::create_directories(dir / "Other.xcworkspace");
  CommandSpec two = made();
  EXPECT_EQ(pl::detect::stacks::find_workspace(two, dir.path()), std::nullopt);
  EXPECT_EQ(two, made());
}

}  // namespace
