// The window's settings record, its tolerant reading, and the two commands.
#include "pl/desktop/settings.hpp"

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "pl/base/sink.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace {

constexpr std::string_view kDocument = "settings";
constexpr std::string_view kThemes[] = {"system", "light", "dark"};
constexpr std::string_view kOwnKeys[] = {"theme", "welcomed", "guide_dismissed", "notifications", "agent_launch"};

Theme theme_of(const json::Value& v) {
  const std::string* s = v.as_string();
  for (size_t i = 0; s && i < std::size(kThemes); ++i)
    if (*s == kThemes[i]) return static_cast<Theme>(i);
  return Theme::system;
}

// All entries or none: one entry that is not launch options empties the map.
std::map<std::string, agents::launch::LaunchOptions> launches_of(const json::Value& v) {
  std::map<std::string, agents::launch::LaunchOptions> out;
  const json::Object* o = v.as_object();
  if (!o) return out;
  for (const auto& [agent, options] : *o) {
    auto read = json::from_value<agents::launch::LaunchOptions>(options);
    if (!read) return {};
    out[agent] = std::move(*read);
  }
  return out;
}

void optional_text(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

}  // namespace

uint32_t welcome_version(const json::Value& v) {
  if (auto b = v.as_bool()) return *b ? 1 : 0;
  if (v.type() != json::Value::Type::UInt) return 0;
  uint64_t n = *v.as_u64();
  return n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
}

}  // namespace pl::desktop

namespace pl::json {

using desktop::AppSettings;

Status Codec<AppSettings>::read(In in, AppSettings& out) {
  if (in.kind() != Kind::Object) return std::unexpected(in.type_error("struct AppSettings"));
  out = AppSettings{};
  std::set<std::string, std::less<>> seen;
  auto c = in.cursor();
  std::string_view key;
  In item = in;
  uint32_t key_end = 0;
  while (c.next_member(key, item, key_end)) {
    if (!seen.emplace(key).second) return std::unexpected(in.error_at(fmt::format("duplicate field `{}`", key), key_end));
    Value v = item.to_value();
    if (key == "theme") out.theme = desktop::theme_of(v);
    else if (key == "welcomed") out.welcomed = desktop::welcome_version(v);
    else if (key == "guide_dismissed") out.guide_dismissed = v.as_bool().value_or(false);
    else if (key == "notifications") out.notifications = v.as_bool().value_or(true);
    else if (key == "agent_launch") out.agent_launch = desktop::launches_of(v);
    else if (key != "mode") out.others.push_back_unchecked(std::string(key), std::move(v));
  }
  return ok();
}

void Codec<AppSettings>::write(Writer& w, const AppSettings& s) {
  w.begin_object();
  w.key("theme");
  w.string(desktop::kThemes[static_cast<size_t>(s.theme)]);
  w.key("welcomed");
  w.uinteger(s.welcomed);
  w.key("guide_dismissed");
  w.boolean(s.guide_dismissed);
  w.key("notifications");
  w.boolean(s.notifications);
  w.key("agent_launch");
  w.begin_object();
  for (const auto& [agent, options] : s.agent_launch) {
    w.key(agent);
    w.begin_object();
    w.key("model");
    desktop::optional_text(w, options.model);
    w.key("effort");
    desktop::optional_text(w, options.effort);
    w.key("mode");
    desktop::optional_text(w, options.mode);
    w.end_object();
  }
  w.end_object();
  for (const auto& [key, value] : s.others) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

Value Codec<AppSettings>::to_value(const AppSettings& s) {
  // Parsed back from the written text so the key order is the written one.
  return *json::from_text<Value>(json::to_compact(s));
}

}  // namespace pl::json

namespace pl::desktop {

std::expected<AppSettings, std::string> settings_of(const store::Store& store) {
  auto read = store.global<AppSettings>(kDocument);
  if (read) return read->value_or(AppSettings{});
  const Error& e = read.error();
  if (!e.is<error::Json>() && !e.is<error::Message>()) return std::unexpected(e.display());
  std::string line = "Portlark could not read settings.json; using the defaults.";
  if (auto moved = store.set_aside_global(kDocument, "bad")) line += fmt::format(" The old file is kept as {}.", moved->string());
  (void)sink::write(sink::To::err, line + "\n");
  return AppSettings{};
}

Result<AppSettings> save_settings(const store::Store& store, AppSettings page) {
  const fs::path path = store.global_path(kDocument);
  // The read, the merge and the write happen under the lock the document's
  // recoveries take, so two saves never interleave.
  PL_TRY(store::lock_beside(path)([&]() -> Status {
    auto current = store::read_json_recovering<AppSettings>(path, store::already_locked());
    if (current && *current) page.others = std::move((*current)->others);
    page.others.erase("mode");
    for (std::string_view own : kOwnKeys) page.others.erase(own);
    return store::write_json_durable(path, page);
  }));
  return page;
}

namespace body {

Answer get_settings(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto settings = settings_of((*ctx)->store);
  if (!settings) return Answer::failure(std::move(settings.error()));
  return Answer::success(json::to_value(*settings));
}

Answer set_settings(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto saved = save_settings((*ctx)->store, call.arg<AppSettings>(0));
  if (!saved) return Answer::failure(saved.error().display());
  return Answer::success(json::to_value(*saved));
}

}  // namespace body

}  // namespace pl::desktop
