#pragma once
// What the context's tests share: a context on a temporary store whose
// secrets live in memory with their index in the store root, and records
// written as another process would leave them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pl/library/context.hpp"
#include "pl/base/dates.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace ctxtest {

namespace fs = std::filesystem;
namespace jobs = pl::jobs;
namespace ap = pl::approvals;
using jobs::JobKind;
using jobs::JobRecord;
using jobs::JobState;
using pl::json::Value;
using pl::model::Product;

// Every path under the folder, relative to it, sorted.
inline std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

inline pl::Context open_at(const fs::path& root) {
  auto c = pl::Context::open_with(
      root, pl::secrets::Secrets(root / "secret-index.json", std::make_unique<pl::secrets::MemoryBackend>()),
      {.online = false, .prune = false});
  EXPECT_TRUE(c) << c.error().display();
  return std::move(*c);
}

inline Product product(std::string id, std::string name, fs::path root) {
  Product p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.root = std::move(root);
  p.source = pl::model::Source::Local{};
  p.added = "2024-01-01T00:00:00Z";
  return p;
}

struct Fixture {
  testkit::TempDir t;
  fs::path root = t / "store";
  pl::Context c = open_at(root);

  void add(const std::string& id, const std::string& name = "Demo", std::optional<fs::path> at = std::nullopt) {
    ASSERT_TRUE(c.store.save_product(product(id, name, at.value_or(t / "projects" / id))));
  }
  fs::path jobs_dir() const { return root / "jobs"; }
  // A finished job record with its log, both `age` seconds old.
  JobRecord job(const std::string& id, std::optional<std::string> product_id, int64_t age = 3600,
                JobKind kind = JobKind::build, JobState state = JobState::succeeded,
                pl::json::Value data = nullptr) {
    JobRecord r;
    r.id = id;
    r.product_id = std::move(product_id);
    r.kind = kind;
    r.title = "Build " + id;
    r.state = state;
    r.created = pl::dates::now_rfc3339();
    if (jobs::is_final(state)) r.finished = r.created;
    r.data = std::move(data);
    EXPECT_TRUE(pl::store::write_json(jobs_dir() / (id + ".json"), r));
    testkit::write_file(jobs_dir() / (id + ".log"), "[inf] x\n");
    testkit::touch_ago(jobs_dir() / (id + ".json"), age);
    return r;
  }
  // A pending request of the product, its record `age` seconds old.
  ap::Approval request(const std::string& product_id, int64_t age = 3600) {
    auto a = c.approvals.request(product_id, "publish", pl::json::Value("in"), ap::Plan{}, ap::Requester::cli);
    EXPECT_TRUE(a) << a.error().display();
    testkit::touch_ago(c.approvals.path(a->id), age);
    return *a;
  }
  // The jobs' files, the folder of live markers left out.
  std::vector<std::string> job_files() const {
    auto out = names(jobs_dir());
    std::erase(out, "live");
    return out;
  }
  static std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> request_ids() const {
    std::vector<std::string> out;
    for (const auto& a : c.approvals.list(false)) out.push_back(a.id);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace ctxtest
