#include "pl/flow/ci/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/ci/head.hpp"
#include "pl/flow/ci/plan.hpp"
#include "pl/flow/ci/recognise.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/tauri.hpp"

namespace pl::flow::ci {

namespace {

const std::string* text_at(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

std::optional<std::string> opt_text(const json::Value& data, std::string_view key) {
  const std::string* s = text_at(data, key);
  return s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
}

// A list of the data read as records; absent or unreadable gives none.
template <class T>
std::vector<T> list_at(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (v == nullptr) return {};
  auto read = json::from_value<std::vector<T>>(*v);
  return read ? std::move(*read) : std::vector<T>();
}

bool is_ci_files_job(const jobs::JobRecord& r) {
  if (r.kind != jobs::JobKind::other || r.state != jobs::JobState::succeeded) return false;
  const std::string* step = text_at(r.data, data_key::step);
  return step != nullptr && *step == kStep;
}

std::vector<model::Artifact> on_disk(const std::vector<model::Artifact>& artifacts) {
  std::vector<model::Artifact> out;
  std::ranges::copy_if(artifacts, std::back_inserter(out), [](const auto& a) { return fsx::is_file(a.path); });
  return out;
}

std::string_view system_name(Os os) {
  switch (os) {
    case Os::windows:
      return "Windows";
    case Os::linux:
      return "Linux";
    case Os::mac_o_s:
      break;
  }
  return "macOS";
}

}  // namespace

Status status(const Context& ctx, const model::Product& product) {
  Status s;
  s.workflow_path = product.root / ci_workflow::workflow_path;
  s.workflow_exists = fsx::is_file(s.workflow_path);
  for (const jobs::JobRecord& r : ctx.jobs->list(product.id, kJobsLooked)) {
    if (!is_ci_files_job(r) || on_disk(r.artifacts).empty()) continue;
    s.version = opt_text(r.data, data_key::version);
    s.commit = opt_text(r.data, data_key::commit);
    s.run_url = opt_text(r.data, data_key::run_url);
    if (const json::Value* id = r.data.find(data_key::run_id)) s.run_id = id->as_u64();
    s.at = r.finished;
    s.job_id = r.id;
    s.files = list_at<CiFile>(r.data, data_key::files);
    std::erase_if(s.files, [](const CiFile& f) { return !fsx::is_file(f.path); });
    s.missing = list_at<CiMissing>(r.data, data_key::missing);
    s.notes = list_at<std::string>(r.data, data_key::notes);
    break;
  }
  return s;
}

json::Value files_answer(const jobs::JobRecord& job) {
  const json::Value& d = job.data;
  auto kept = [&](std::string_view key, json::Value otherwise) {
    const json::Value* v = d.find(key);
    return v != nullptr ? *v : otherwise;
  };
  json::Object o;
  const json::Value* files = d.find(data_key::files);
  o["files"] = files != nullptr && files->as_array() != nullptr ? *files : json::Value(json::Array());
  o["job_id"] = job.id;
  o["message"] = job.summary ? *job.summary : job.error.value_or("");
  o["missing"] = kept(data_key::missing, json::Value(json::Array()));
  o["notes"] = kept(data_key::notes, json::Value(json::Array()));
  o["run_url"] = kept(data_key::run_url, json::Value());
  const bool ok = job.state == jobs::JobState::succeeded;
  const std::string* state = text_at(d, data_key::state);
  o["state"] = ok ? std::string(state_word::collected) : state != nullptr ? *state : std::string(state_word::none);
  o["success"] = ok;
  o.sort_keys();
  return json::Value(std::move(o));
}

std::optional<Collected> collected(const Context& ctx, std::string_view product_id, std::string_view version) {
  for (jobs::JobRecord& r : ctx.jobs->list(product_id, kJobsLooked)) {
    if (!is_ci_files_job(r)) continue;
    const std::string* v = text_at(r.data, data_key::version);
    if (v == nullptr || *v != version) continue;
    std::vector<model::Artifact> files = on_disk(r.artifacts);
    if (files.empty()) return std::nullopt;
    return Collected{std::move(r), std::move(files)};
  }
  return std::nullopt;
}

std::optional<Collected> collected_for_head(const Context& ctx, const model::Product& product,
                                            std::string_view version) {
  const std::optional<std::string> head = head_commit_sync(product.root);
  if (!head) return std::nullopt;
  auto found = collected(ctx, product.id, version);
  if (!found) return std::nullopt;
  const std::string* commit = text_at(found->job.data, data_key::commit);
  if (commit == nullptr || *commit != *head) return std::nullopt;
  return found;
}

std::vector<CiMissing> missing_legs(const model::Product& product, std::span<const CiFile> files) {
  auto plan = ci_plan::ci_plan(product);
  if (!plan) return {};
  std::vector<std::string> names;
  if (auto text = fsx::read_project_string(product.root / ci_workflow::workflow_path))
    names = workflow_artifacts(*text);
  std::vector<CiMissing> out;
  for (const ci_plan::CiLeg& leg : plan->legs) {
    if (!names.empty() && std::ranges::find(names, leg.upload) == names.end()) continue;
    const bool covered =
        !files.empty() && (plan->kind == ci_plan::CiKind::goreleaser ||
                           std::ranges::any_of(files, [&](const CiFile& f) {
                             return f.os == leg.os && (!f.arch || *f.arch == Arch::universal || *f.arch == leg.arch);
                           }));
    if (!covered) out.push_back({leg.key, leg.label()});
  }
  return out;
}

std::vector<std::string> signature_gaps(Context& ctx, const model::Product& product, std::span<const CiFile> files) {
  std::vector<std::string> notes;
  if (std::ranges::find(product.stacks, model::Stack(model::Stack::tauri)) == product.stacks.end() ||
      !release::tauri::tauri_config_pubkey(product))
    return notes;
  constexpr std::array<std::string_view, 4> kBundles = {".exe", ".msi", ".appimage", ".app.tar.gz"};
  auto signable = [&](const CiFile& f) {
    const std::string name = text::to_ascii_lower(text::from_utf8_lossy(f.path.filename().native()));
    return f.os && std::ranges::any_of(kBundles, [&](std::string_view end) { return name.ends_with(end); });
  };
  std::vector<std::pair<Os, std::optional<Arch>>> seen;
  for (const CiFile& f : files) {
    if (!signable(f)) continue;
    const std::pair group{*f.os, f.arch};
    if (std::ranges::find(seen, group) != seen.end()) continue;
    seen.push_back(group);
    const bool signs = std::ranges::any_of(files, [&](const CiFile& other) {
      return signable(other) && other.os == f.os && other.arch == f.arch &&
             release::tauri::tauri_feed_signature(ctx.secrets, product, other.path).has_value();
    });
    if (!signs) {
      const auto system = system_name(*f.os);
      notes.push_back(fmt::format("No update signature for the {} file: latest.json will leave {} out.", system, system));
    }
  }
  return notes;
}

std::string group_label(Os os, std::optional<Arch> arch) {
  const std::string_view system = system_name(os);
  if (!arch) return std::string(system);
  if (os == Os::mac_o_s && *arch == Arch::x64) return "macOS Intel";
  if (os == Os::mac_o_s && *arch == Arch::arm64) return "macOS Apple silicon";
  return fmt::format("{} {}", system, ci_plan::arch_word(*arch));
}

std::string with_version(std::string_view name, std::string_view version) {
  if (name.find(version) != std::string_view::npos) return std::string(name);
  constexpr std::array<std::string_view, 6> kMarkers = {"-x86_64-",  "-aarch64-",  "-i686-",
                                                         "-linux_",   "-windows_",  "-darwin_"};
  for (std::string_view marker : kMarkers)
    if (auto at = name.find(marker); at != std::string_view::npos)
      return fmt::format("{}-{}{}", name.substr(0, at), version, name.substr(at));
  return std::string(name);
}

std::string_view core_version(std::string_view version) { return version.substr(0, version.find_first_of("-+")); }

}  // namespace pl::flow::ci
