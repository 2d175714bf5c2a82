// The store's acceptance checks, run from outside through pl-probe.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::run_probe;
using testkit::write_file;

// Written on one line on purpose: the indented bytes expected below show that the store formats
// the record anew and does not copy the input.
const char* const kProduct =
    R"({"id":"a","name":"A","root":"/x","source":{"url":"u","kind":"git_hub"},"added":"2024-01-01T00:00:00Z"})";

TEST(StoreProbe, SaveListRecover) {
  testkit::TempDir t;
  const testkit::Env env{{"PORTLARK_HOME", (t / "home").string()}};
  write_file(t / "product.json", kProduct);
  auto saved = run_probe({"store", "save-product", (t / "product.json").string()}, env);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const fs::path lib = t / "home/library.json";
  const std::string bytes = read_file(lib);
  // The copy matches the new file after the very first save; it does not lag one save behind.
  EXPECT_EQ(read_file(t / "home/library.json.bak"), bytes);
  EXPECT_TRUE(bytes.starts_with("{\n  \"products\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\","));
  EXPECT_TRUE(bytes.ends_with("\n    }\n  ]\n}"));

  write_file(lib, "{");
  auto listed = run_probe({"store", "products"}, env);
  EXPECT_EQ(listed.status, 0);
  // The start and the end are compared separately because the kept file's name goes on with a part
  // that differs from run to run.
  EXPECT_TRUE(listed.err.starts_with("portlark: library.json was damaged. The damaged file was kept as " +
                                     (t / "home/library.json.corrupt-").string()))
      << listed.err;
  EXPECT_TRUE(listed.err.ends_with(". The earlier copy was restored.\n")) << listed.err;
  // The list goes to stdout and the recovery note to stderr, so a reader of the output still gets
  // plain JSON.
  EXPECT_NE(listed.out.find("\"id\": \"a\""), std::string::npos);
  // Listing alone was enough to put the copy back, byte for byte.
  EXPECT_EQ(read_file(lib), bytes);

  write_file(lib, "{");
  // With the copy gone there is nothing to restore: the command fails and the damaged file keeps
  // its place and its bytes.
  fs::remove(t / "home/library.json.bak");
  auto failed = run_probe({"store", "products"}, env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "library.json is damaged (it is not valid JSON) and there is no earlier copy to restore. "
                        "It was left as it is: " + lib.string() + "\n");
  EXPECT_EQ(read_file(lib), "{");
}

TEST(StoreProbe, NamesAndPaths) {
  testkit::TempDir t;
  // Accents are folded to their base letters, capitals lowered and the space turned into a hyphen.
  // The document path below treats the product id "my app" in a like way.
  EXPECT_EQ(run_probe({"text", "slug", "Caf\u00e9 Cr\u00e8me"}).out, "cafe-creme\n");
  EXPECT_EQ(run_probe({"store", "doc-path", "my app", "dmg-layout"}, {{"PORTLARK_HOME", t.str()}}).out,
            t.str() + "/products/my-app/dmg-layout.json\n");
}

TEST(StoreProbe, EmptyHomeMeansTheWorkingFolder) {
  testkit::TempDir t;
  write_file(t / "product.json", kProduct);
  // The last argument is the child's working folder. Both the relative product.json and the empty
  // home resolve against it.
  auto r = testkit::run_program(testkit::programs::probe, {"store", "save-product", "product.json"},
                                {{"PORTLARK_HOME", ""}}, std::nullopt, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(t / "library.json"));
  EXPECT_TRUE(fs::exists(t / "library.json.bak"));
}

TEST(StoreProbe, BadInput) {
  testkit::TempDir t;
  const testkit::Env env{{"PORTLARK_HOME", t.str()}};
  write_file(t / "bad.json", R"({"id":"a"})");
  auto r = run_probe({"store", "save-product", (t / "bad.json").string()}, env);
  EXPECT_EQ(r.status, 1);
  // Column 10 is the closing brace of the ten-character input: the missing name is noticed once
  // the object ends.
  EXPECT_EQ(r.err, "missing field `name` at line 1 column 10\n");
  // The product is refused before anything is written.
  EXPECT_FALSE(fs::exists(t / "library.json"));
  EXPECT_EQ(run_probe({"store", "build-limits"}, env).out, "15 60\n");
}

}  // namespace
