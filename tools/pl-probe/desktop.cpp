// pl-probe desktop VERB: the desktop core without a window.
//   call [--resources DIR] [--bin DIR] CMD JSON   one call from the window
//                   "main"; the answer's value, or the failure on standard
//                   error with status 1; --resources stands for the program's
//                   resources folder, --bin for the running program's folder
//   data-url PATH   the picture's data URL, or nothing
//   bridge          the headless host on standard input and output
//   commands        the command names, one a line, in byte order
//   permissions     each command's "allow-" then "deny-" permission
//   assets          the carried interface files: key, stored size, size
//   page PATH       the key that answers, its content type, its policy
//   page-body PATH  the answer's bytes
//   asset-file PATH [RANGE]  "STATUS CONTENT-RANGE LENGTH" of the asset scheme
//   menu [--program PATH]    MENU|TEXT|ID|ACCEL per item
//   watch           the store watcher, one look per input line (see bridge.hpp)
//   seen JSON       the "notified" record as read, compact, or the reader's error
#include <cstdio>

#include <fmt/format.h>

#include "pl/base/paths.hpp"
#include "pl/desktop/asset.hpp"
#include "pl/desktop/bridge.hpp"
#include "pl/desktop/commands.hpp"
#include "pl/desktop/menu.hpp"
#include "pl/desktop/page.hpp"
#include "pl/desktop/permissions.hpp"
#include "pl/desktop/ship.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/desktop/watch.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

int desktop(std::string_view verb, probe::Args a) {
  if (verb == "call") {
    const auto given = probe::positional(a, {"--resources", "--bin"});
    if (given.size() != 2) return probe::usage("desktop");
    if (auto dir = probe::option(a, "--resources")) pl::paths::use_resources_dir(*dir);
    std::optional<std::filesystem::path> bin;
    if (auto dir = probe::option(a, "--bin")) bin = *dir;
    return pl::desktop::bridge::call_once(given[0], given[1], stdout, stderr, bin);
  }
  if (verb == "data-url" && a.size() == 1) {
    auto url = pl::desktop::picture_data_url(a[0]);
    return url ? probe::println(*url) : 0;
  }
  if (verb == "bridge" && a.empty()) return pl::desktop::bridge::serve(stdin, stdout);
  if (verb == "watch" && a.empty()) return pl::desktop::bridge::watch(stdin, stdout, stderr);
  if (verb == "seen" && a.size() == 1) {
    auto seen = pl::json::from_text<pl::desktop::watch::Seen>(a[0]);
    if (!seen) return probe::fail(seen.error());
    return probe::println(pl::json::to_compact(*seen));
  }
  if (verb == "commands" && a.empty()) {
    for (const auto& c : pl::desktop::commands()) probe::println(c.name);
    return 0;
  }
  if (verb == "permissions" && a.empty()) {
    for (const auto& p : pl::desktop::permissions()) probe::println(p.id);
    return 0;
  }
  if (verb == "assets" && a.empty()) {
    for (const auto& e : pl::desktop::page::embedded().entries)
      probe::println(fmt::format("{}\t{}\t{}", e.key, e.stored_size, e.size));
    return 0;
  }
  if ((verb == "page" || verb == "page-body") && a.size() == 1) {
    auto answer = pl::desktop::page::answer(pl::desktop::page::embedded(), a[0]);
    if (!answer) return probe::fail(answer.error());
    if (verb == "page-body") return probe::print(answer->body);
    return probe::println(fmt::format("{}\n{}\n{}", answer->key, answer->content_type, answer->csp));
  }
  if (verb == "asset-file" && (a.size() == 1 || a.size() == 2)) {
    auto range = a.size() == 2 ? std::optional<std::string_view>(a[1]) : std::nullopt;
    auto reply = pl::desktop::asset::serve(a[0], range, pl::store::home_dir());
    return probe::println(fmt::format("{} {} {}", reply.status,
                                      reply.content_range.empty() ? "-" : reply.content_range, reply.length));
  }
  if (verb == "menu" && probe::positional(a, {"--program"}).empty()) {
    auto program = probe::option(a, "--program");
    bool release = program ? pl::desktop::updater::is_release_at(*program) : pl::desktop::updater::is_release();
    using Kind = pl::desktop::menu::Item::Kind;
    for (const auto& m : pl::desktop::menu::build(release))
      for (const auto& i : m.items) {
        if (i.kind == Kind::Separator) probe::println(m.title + "|-||");
        else if (i.kind == Kind::Standard) probe::println(fmt::format("{}|standard:{}||", m.title, i.id));
        else probe::println(fmt::format("{}|{}|{}|{}", m.title, i.text, i.id, i.accel));
      }
    return 0;
  }
  return probe::usage("desktop");
}

}  // namespace

PL_PROBE_AREA("desktop", desktop, "desktop (call [--resources DIR] [--bin DIR] CMD JSON | data-url PATH | bridge | commands | permissions | assets | page PATH | page-body PATH | asset-file PATH [RANGE] | menu [--program PATH] | watch | seen JSON)");
