#include "pl/publish/settings.hpp"

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/publish/registry.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::settings {

namespace {

// The kind's information; none for a kind that is not registered.
std::optional<DestinationInfo> info_of(std::string_view kind) {
  auto d = registry::destination(kind);
  if (!d) return std::nullopt;
  return d->info();
}

template <class List>
bool contains(const List& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

bool is_shared_common(std::string_view key) { return key == "url" || key == "site_url" || key == "timeout_minutes"; }

Requirement requirement_of(const DestinationInfo& info, const Requirement& further) {
  std::string made = info.help_when_read ? info.help_when_read(further.key) : std::string();
  Requirement r(RequirementKind::setting, further.key, further.label,
                made.empty() ? model::said_on(further.help) : std::move(made));
  r.optional = true;
  r.more = true;
  r.choices = further.choices;
  return r;
}

}  // namespace

std::vector<Requirement> more(std::string_view kind) {
  std::vector<Requirement> out;
  if (auto info = info_of(kind))
    for (const Requirement& f : info->further) out.push_back(requirement_of(*info, f));
  return out;
}

std::optional<Requirement> declared(std::string_view kind, std::string_view key) {
  if (auto info = info_of(kind))
    for (const Requirement& f : info->further)
      if (f.key == key) return requirement_of(*info, f);
  return std::nullopt;
}

std::vector<std::string> setting_keys(std::string_view kind) {
  for (const DestinationInfo& info : registry::all())
    if (info.kind == kind) return setting_keys(info);
  return {};
}

std::vector<std::string> setting_keys(const DestinationInfo& info) {
  // The further and other keys are the registered kind's, whatever the given information holds.
  auto registered = info_of(info.kind);
  const DestinationInfo& facts = registered ? *registered : info;
  std::vector<std::string> out;
  auto add = [&](std::string_view key) {
    if (!contains(out, key)) out.emplace_back(key);
  };
  for (const Requirement& r : info.requirements)
    if (r.kind == RequirementKind::setting) add(r.key);
  for (const Requirement& f : facts.further) add(f.key);
  for (const std::string& key : facts.reads) add(key);
  for (std::string_view key : kCommon) add(key);
  return out;
}

bool reads_setting(std::string_view kind, std::string_view key) {
  for (const std::string& k : setting_keys(kind)) {
    if (k == key) return true;
    if (k.ends_with('*')) {
      std::string_view stem(k.data(), k.size() - 1);
      if (key.size() > stem.size() && key.starts_with(stem)) return true;
    }
  }
  return false;
}

bool is_test_only(std::string_view key) { return contains(kTestOnly, key); }
bool is_tool_path(std::string_view key) { return key.starts_with(kToolPathPrefix); }
bool is_path_setting(std::string_view key) { return contains(kPaths, key); }

bool is_remote_path(std::string_view kind, std::string_view key) {
  auto info = info_of(kind);
  return info && contains(info->remote_paths, key);
}

bool is_person_only_kind(std::string_view kind) {
  return text::eq_ignore_ascii_case(text::trim_unicode(kind), kPersonOnlyKind);
}

bool kept_on_this_mac(std::string_view kind, std::string_view key) {
  return is_person_only_kind(kind) && !is_shared_common(key) && !is_tool_path(key);
}

bool shareable_in_setup(std::string_view kind, std::string_view key) {
  if (is_test_only(key) || is_tool_path(key)) return false;
  if (is_person_only_kind(kind) && !is_shared_common(key)) return false;
  if (key == "account" || is_shared_common(key)) return reads_setting(kind, key);
  auto info = info_of(kind);
  return info && !key.empty() && contains(info->shareable, key);
}

std::optional<std::string_view> refused_for_agents_and_files(std::string_view key) {
  if (is_test_only(key)) return "it only exists for tests and changes where your keys go or whom Portlark trusts";
  if (is_tool_path(key)) return "it names a program that would run with your keys";
  return std::nullopt;
}

}  // namespace pl::publish::settings
