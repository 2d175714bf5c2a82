// The shared getting-started guide.
#include "pl/eco/shared/guide.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <span>
#include <fcntl.h>
#include <unistd.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"

namespace pl::eco::guide {

namespace {

constexpr std::array<std::string_view, 3> kGuideStates{"active", "done", "skipped"};
constexpr std::array<std::string_view, 3> kStepStates{"todo", "done", "skipped"};
constexpr std::array<std::string_view, 3> kWorkSteps{"audit", "demo", "package"};

bool one_of(const json::Value* v, std::span<const std::string_view> words) {
  const std::string* s = v ? v->as_string() : nullptr;
  return s && std::ranges::find(words, *s) != words.end();
}

fs::path file_in(const fs::path& dir) { return dir / "guide.json"; }

json::Object fresh() {
  json::Object steps;
  for (auto id : kWorkSteps) steps.push_back_unchecked(std::string(id), "todo");
  json::Object doc;
  doc.push_back_unchecked("v", 1);
  doc.push_back_unchecked("state", "active");
  doc.push_back_unchecked("steps", std::move(steps));
  doc.push_back_unchecked("sample", nullptr);
  return doc;
}

// `v` exactly the integer 1 (not 1.0, not "1"), a known state, and the three
// work steps with known states.
bool sound(const json::Object& doc) {
  const json::Value* v = doc.find("v");
  if (!v || v->type() != json::Value::Type::UInt || v->as_u64() != 1u) return false;
  if (!one_of(doc.find("state"), kGuideStates)) return false;
  const json::Value* steps = doc.find("steps");
  if (!steps || !steps->as_object()) return false;
  return std::ranges::all_of(kWorkSteps, [&](auto id) { return one_of(steps->find(id), kStepStates); });
}

json::Value sample_value(const std::optional<std::string>& sample) {
  return sample ? json::Value(*sample) : json::Value(nullptr);
}

json::Object& steps_of(json::Object& doc) { return *doc.find("steps")->as_object(); }

Status write_temporary(const fs::path& temp, std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  Status st = fsx::write_all(fd, bytes);
  if (st) st = fsx::full_sync(fd);
  if (::close(fd) != 0 && st) st = std::unexpected(last_os_error());
  return st;
}

}  // namespace

fs::path dir() { return store::shared_dir_under(store::home_dir()); }

Raw raw(const fs::path& dir) {
  auto bytes = fsx::read_if_exists(file_in(dir));
  if (bytes && !*bytes) return Raw{fresh(), false, false};
  if (bytes && text::is_utf8(**bytes)) {
    auto parsed = json::parse_in_order(**bytes);
    if (parsed && parsed->as_object() && sound(*parsed->as_object())) return Raw{std::move(*parsed->as_object()), true, false};
  }
  return Raw{fresh(), true, true};
}

bool newer_v(const fs::path& dir) {
  auto bytes = fsx::read_all(file_in(dir));
  if (!bytes) return false;
  auto parsed = json::parse_value(*bytes);
  if (!parsed) return false;
  const json::Value* v = parsed->find("v");
  return v && v->type() == json::Value::Type::UInt && *v->as_u64() > 1;
}

Guide read(const fs::path& dir) {
  Raw r = raw(dir);
  Guide g;
  g.exists = r.exists;
  g.damaged = r.damaged;
  g.newer = r.damaged && newer_v(dir);
  g.state = r.damaged ? "skipped" : *r.doc.find("state")->as_string();
  const json::Object& steps = steps_of(r.doc);
  auto step = [&](std::string_view id) {
    const json::Value* s = steps.find(id);
    return s && s->as_string() ? *s->as_string() : std::string("todo");
  };
  g.agent = step("agent") == "skipped" ? "skipped" : "todo";
  g.audit = step("audit");
  g.demo = step("demo");
  g.package = step("package");
  return g;
}

Status write(const fs::path& dir, const json::Object& document) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path temp = dir / fmt::format(".guide.{}.tmp", ::getpid());
  Status st = write_temporary(temp, json::to_compact(json::Value(document)) + "\n");
  if (st && ::rename(temp.c_str(), file_in(dir).c_str()) != 0) st = std::unexpected(last_os_error());
  if (!st) ::unlink(temp.c_str());
  return st;
}

Result<Guide> open(const fs::path& dir, bool skip, const std::optional<std::string>& sample) {
  std::error_code ec;
  // An existing file is only read, even a damaged one.
  if (const auto st = fs::status(file_in(dir), ec); !ec && fs::exists(st)) return read(dir);
  json::Object doc = raw(dir).doc;
  json::set_in_place(doc, "state", skip ? "skipped" : "active");
  json::set_in_place(doc, "sample", sample_value(sample));
  PL_TRY(write(dir, doc));
  return read(dir);
}

Result<Guide> reopen(const fs::path& dir, const std::optional<std::string>& sample) {
  Raw r = raw(dir);
  if (r.damaged) {
    if (newer_v(dir)) return Guide{"active", "todo", "todo", "todo", "todo", true, true, true};
    r.doc = fresh();
    json::set_in_place(r.doc, "sample", sample_value(sample));
  }
  json::set_in_place(r.doc, "state", "active");
  for (auto id : {"agent", "audit", "demo", "package"}) json::set_in_place(steps_of(r.doc), id, "todo");
  PL_TRY(write(dir, r.doc));
  return read(dir);
}

Result<Guide> update(const fs::path& dir, const std::optional<Step>& step, const std::optional<std::string>& state) {
  Raw r = raw(dir);
  if (r.damaged) return read(dir);
  if (step) {
    const json::Value value(step->state);
    // `agent` is only ever to do or skipped here.
    const bool known = step->id == "agent" ? (step->state == "todo" || step->state == "skipped")
                                           : std::ranges::find(kWorkSteps, step->id) != kWorkSteps.end() &&
                                                 one_of(&value, kStepStates);
    if (known) json::set_in_place(steps_of(r.doc), step->id, value);
  }
  if (state) {
    const json::Value value(*state);
    if (one_of(&value, kGuideStates)) json::set_in_place(r.doc, "state", value);
  }
  PL_TRY(write(dir, r.doc));
  return read(dir);
}

std::vector<std::string> agents(const fs::path& dir) {
  auto bytes = fsx::read_all(dir / "connect.json");
  if (!bytes) return {};
  auto parsed = json::parse_in_order(*bytes);
  const json::Value* list = parsed ? parsed->find("agents") : nullptr;
  if (!list || !list->as_object()) return {};
  std::vector<std::string> out;
  for (const auto& member : *list->as_object()) out.push_back(member.first);
  return out;
}

std::optional<std::string> sample_id(const fs::path& folder) {
  auto text = fsx::read_project_string(folder / "project.json");
  if (!text) return std::nullopt;
  auto parsed = json::parse_value(*text);
  const json::Value* id = parsed ? parsed->find("id") : nullptr;
  if (!id || !id->as_string()) return std::nullopt;
  return *id->as_string();
}

}  // namespace pl::eco::guide
