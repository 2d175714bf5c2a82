#pragma once
// A temporary home for the product commands run through `pl-desktop-driver
// call`: a store with secrets in memory, fake programs in ".local/bin", and
// the product "demo" (named "Demo") with its project folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "pl/model/product.hpp"
#include "pl/store/durable.hpp"
#include "testkit/testkit.hpp"

namespace shiptest {

namespace fs = std::filesystem;

// The `n`th job record of "demo" in the store, newer than the ones before it.
inline void write_job(const fs::path& store, int n, pl::jobs::JobKind kind, pl::jobs::JobState state,
                      const std::vector<fs::path>& files, const std::string& artifact_kind = "file") {
  pl::jobs::JobRecord r;
  r.id = fmt::format("17000000{:02}-{:08x}", n, n);
  r.product_id = "demo";
  r.kind = kind;
  r.title = "t";
  r.state = state;
  r.created = fmt::format("2026-01-01T00:00:{:02}Z", n);
  for (const auto& f : files) {
    pl::model::Artifact a;
    a.path = f;
    a.kind = artifact_kind;
    r.artifacts.push_back(std::move(a));
  }
  ASSERT_TRUE(pl::store::write_json(store / "jobs" / (r.id + ".json"), r));
}

struct Home {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};

  fs::path store() const { return dir / "store"; }
  fs::path root() const { return dir / "demo"; }
  testkit::Env env() const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = store().string();
    env["PORTLARK_SECRETS"] = "memory";
    return env;
  }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    return desktoptest::run_driver({"call", cmd, args}, env());
  }
  // The answer's JSON; a failed call fails the test.
  pl::json::Value ok(const std::string& cmd, const std::string& args) const {
    auto r = call(cmd, args);
    EXPECT_EQ(r.status, 0) << cmd << " " << args << "\n" << r.err;
    auto v = pl::json::parse_value(r.out);
    return v ? std::move(*v) : pl::json::Value();
  }
  // The failure's text without its line end; a call that succeeds fails the test.
  std::string failure(const std::string& cmd, const std::string& args) const {
    auto r = call(cmd, args);
    EXPECT_EQ(r.status, 1) << cmd << " " << args << "\n" << r.out;
    if (r.err.ends_with('\n')) r.err.pop_back();
    return r.err;
  }
  // Saves "demo" with the product record's further members (`more`, each
  // followed by a comma) and makes its folder.
  void product(const std::string& more = "") const {
    fs::create_directories(root());
    testkit::write_file(dir / "product.json",
                        fmt::format(R"({{{}"id":"demo","name":"Demo","root":"{}","source":{{"kind":"local"}},)"
                                    R"("added":"2024-01-01T00:00:00Z"}})",
                                    more, root().string()));
    auto saved = testkit::run_probe({"store", "save-product", (dir / "product.json").string()}, env());
    ASSERT_EQ(saved.status, 0) << saved.err;
  }
  // The stored product's JSON text.
  std::string stored() const { return testkit::run_probe({"store", "product", "demo"}, env()).out; }
  size_t job_files() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(store() / "jobs", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      n += it->path().extension() == ".json" ? 1 : 0;
    return n;
  }
};

// "demo" named "Demo" with its project in `root`, for the store of a test in process.
inline pl::model::Product demo(const fs::path& root) {
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = root;
  p.added = "2024-01-01T00:00:00Z";
  return p;
}

// The text at `key` of an object, or "".
inline std::string str(const pl::json::Value& v, std::string_view key) {
  const pl::json::Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : std::string();
}

// A file that begins like a PNG of the size: its header is all that is read.
inline void write_png(const fs::path& path, uint32_t width, uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height})
    for (int s : {24, 16, 8, 0}) bytes += static_cast<char>(v >> s);
  testkit::write_file(path, bytes + std::string(5, '\0'));
}

}  // namespace shiptest
