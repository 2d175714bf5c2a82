// pl-probe publish VERB ...: destination kinds, publish records and the
// classes of destination settings.
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;
namespace settings = pl::publish::settings;

int boolean(bool b) { return probe::println(b ? "true" : "false"); }

template <class T>
int read_record(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r ? probe::println(json::to_compact(*r)) : probe::fail(r.error());
}

int settings_verb(const std::vector<std::string>& p) {
  const std::string& verb = p[0];
  if (p.size() == 2) {
    const std::string& arg = p[1];
    if (verb == "keys") {
      for (const auto& key : settings::setting_keys(arg)) probe::println(key);
      return 0;
    }
    if (verb == "more") return probe::println(json::to_compact(settings::more(arg)));
    if (verb == "person-only") return boolean(settings::is_person_only_kind(arg));
    if (verb == "class") {
      std::string words;
      auto add = [&](bool on, std::string_view word) {
        if (!on) return;
        if (!words.empty()) words += ' ';
        words += word;
      };
      add(settings::is_test_only(arg), "test");
      add(settings::is_tool_path(arg), "tool-path");
      add(settings::is_path_setting(arg), "path");
      return words.empty() ? 0 : probe::println(words);
    }
    if (verb == "refused") {
      auto reason = settings::refused_for_agents_and_files(arg);
      return reason ? probe::println(*reason) : 0;
    }
  }
  if (p.size() == 3) {
    const std::string &kind = p[1], &key = p[2];
    if (verb == "declared") {
      auto r = settings::declared(kind, key);
      return probe::println(r ? json::to_compact(*r) : "none");
    }
    if (verb == "reads") return boolean(settings::reads_setting(kind, key));
    if (verb == "shareable") return boolean(settings::shareable_in_setup(kind, key));
    if (verb == "kept") return boolean(settings::kept_on_this_mac(kind, key));
  }
  return probe::usage("publish");
}

int run(std::string_view verb, probe::Args a) {
  std::vector<std::string> p(a.begin(), a.end());
  if (verb == "kinds" && p.empty()) {
    for (const auto& info : publish::registry::all()) probe::println(json::to_compact(info));
    return 0;
  }
  if (verb == "kind" && p.size() == 1) {
    auto d = publish::registry::destination(p[0]);
    return probe::println(d ? json::to_compact(d->info()) : "none");
  }
  if (verb == "input" && p.size() == 2 && p[0] == "read") return read_record<publish::PublishInput>(p[1]);
  if (verb == "result" && p.size() == 2 && p[0] == "read") return read_record<publish::PublishResult>(p[1]);
  if (verb == "settings" && !p.empty()) return settings_verb(p);
  return probe::usage("publish");
}

PL_PROBE_AREA("publish", run,
              "publish kinds | kind KIND | input read JSON | result read JSON | "
              "settings keys KIND | more KIND | declared KIND KEY | reads KIND KEY | shareable KIND KEY | "
              "kept KIND KEY | person-only KIND | class KEY | refused KEY");

}  // namespace
