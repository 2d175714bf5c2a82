// pl-probe ai local|complete|check|statuses|explain|polish|store-copy ...: the
// built-in model's files, download and helper, and the completion dispatch.
// SETTINGS is an AiSettings JSON text; keys come from `--secret ai:KIND=VALUE`
// (with PORTLARK_SECRETS=memory).
#include <thread>

#include <fmt/format.h>

#include "given_secrets.hpp"
#include "pl/ai/dispatch.hpp"
#include "pl/ai/local.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/net/url.hpp"
#include "probe.hpp"

namespace {

namespace ai = pl::ai;
namespace local = pl::ai::local;
namespace json = pl::json;

int print_result(const pl::Result<std::string>& r) { return r ? probe::println(*r) : probe::fail(r.error()); }

std::optional<uint64_t> number(const std::string& text) { return pl::text::read_u64(text); }

// "DONE,TOTAL,VERIFYING"
std::optional<local::Progress> progress_arg(const std::string& text) {
  auto a = text.find(',');
  auto b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return std::nullopt;
  auto done = number(text.substr(0, a));
  auto total = number(text.substr(a + 1, b - a - 1));
  const std::string v = text.substr(b + 1);
  if (!done || !total || (v != "true" && v != "false")) return std::nullopt;
  return local::Progress{*done, *total, v == "true"};
}

int download(probe::Args a, const std::vector<std::string>& pos) {
  auto size = number(pos[3]);
  if (!size) return probe::fail("SIZE must be a number of bytes: " + pos[3]);
  auto parts = pl::http::url_parts(pos[2]);
  if (!parts) return probe::fail("URL is not an address: " + pos[2]);
  local::Download d{pos[2], pl::fsx::file_name_text(parts->path), pos[4], *size};
  bool bad = false;
  auto after = probe::ms_option(a, "--cancel-after-ms", bad);
  if (bad) return probe::usage("ai");
  pl::runner::CancelToken cancel, finished;
  std::thread canceller;
  if (after)
    canceller = std::thread([&, wait = *after] {
      if (!finished.wait_until(std::chrono::steady_clock::now() + wait)) cancel.cancel();
    });
  auto path = local::download(pos[1], d, cancel, [](const local::Progress& p) {
    probe::println(fmt::format("{} {} {}", p.done, p.total, p.verifying ? "true" : "false"));
  });
  finished.cancel();
  if (canceller.joinable()) canceller.join();
  return path ? probe::println(path->string()) : probe::fail(path.error());
}

int local_verb(probe::Args a) {
  const auto pos = probe::positional(a, {"--progress", "--cancel-after-ms", "--secret"});
  if (pos.empty()) return probe::usage("ai");
  const std::string& verb = pos[0];
  if (verb == "status" && pos.size() == 2) {
    std::optional<local::Progress> progress;
    if (auto p = probe::option(a, "--progress")) {
      progress = progress_arg(*p);
      if (!progress) return probe::fail("--progress wants DONE,TOTAL,VERIFYING: " + *p);
    }
    return probe::println(
        json::to_compact(local::status_of(local::entry(), pos[1], progress, probe::flag(a, "--helper"))));
  }
  if (verb == "check-space" && (pos.size() == 3 || pos.size() == 4)) {
    auto needed = number(pos[2]);
    auto free = pos.size() == 4 ? number(pos[3]) : local::free_space(pos[1]);
    if (!needed || (pos.size() == 4 && !free)) return probe::fail("NEEDED and FREE are numbers of bytes");
    auto ok = local::check_space(pos[1], *needed, free);
    return ok ? 0 : probe::fail(ok.error());
  }
  if (verb == "download" && pos.size() == 5) return download(a, pos);
  if (verb == "delete" && pos.size() == 3) {
    auto removed = local::delete_(pos[1], pos[2]);
    return removed ? probe::println(*removed ? "true" : "false") : probe::fail(removed.error());
  }
  if ((verb == "helper" && pos.size() == 2) || (verb == "complete" && pos.size() == 4)) {
    auto settings = json::from_text<ai::AiSettings>(pos[1]);
    if (!settings) return probe::fail(settings.error());
    if (verb == "complete") return print_result(local::complete(*settings, pos[2], pos[3]));
    auto helper = local::helper_path(*settings);
    return helper ? probe::println(helper->string()) : 0;
  }
  return probe::usage("ai");
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "local") return local_verb(a);
  const auto pos = probe::positional(a, {"--secret", "--limit-ms"});
  if (pos.empty()) return probe::usage("ai");
  // SETTINGS is the first argument, but `check` has KIND before it.
  const size_t at = verb == "check" ? 1 : 0;
  if (pos.size() <= at) return probe::usage("ai");
  auto settings = json::from_text<ai::AiSettings>(pos[at]);
  if (!settings) return probe::fail(settings.error());
  return probe::with_secrets(a, [&](pl::secrets::Secrets& secrets) -> int {
    if (verb == "complete" && pos.size() == 3) {
      bool bad = false;
      auto limit = probe::ms_option(a, "--limit-ms", bad);
      if (bad) return probe::usage("ai");
      return print_result(ai::complete(*settings, pos[1], pos[2], secrets, limit));
    }
    if (verb == "check" && pos.size() == 2) {
      auto kind = ai::provider_from_word(pos[0]);
      if (!kind) return probe::fail("unknown provider: " + pos[0]);
      return probe::println(json::to_compact(ai::check(*settings, *kind, secrets)));
    }
    if (verb == "statuses" && pos.size() == 1) {
      for (const auto& s : ai::statuses(*settings, secrets)) probe::println(json::to_compact(s));
      return 0;
    }
    if (verb == "explain" && pos.size() == 3) {
      auto log = pl::fsx::read_all(pos[2]);
      if (!log) return probe::fail(log.error());
      return probe::println(json::to_compact(ai::explain_failure(*settings, secrets, pos[1], *log)));
    }
    if (verb == "polish" && pos.size() == 2) return print_result(ai::polish_changelog(*settings, pos[1], secrets));
    if (verb == "store-copy" && (pos.size() == 3 || pos.size() == 4)) {
      auto product = json::from_text<pl::model::Product>(pos[1]);
      if (!product) return probe::fail(product.error());
      std::optional<std::string> readme;
      if (pos.size() == 4) {
        auto text = pl::fsx::read_all(pos[3]);
        if (!text) return probe::fail(text.error());
        readme = std::move(*text);
      }
      return probe::println(json::to_compact(ai::store_copy(*settings, secrets, *product, readme, pos[2])));
    }
    return probe::usage("ai");
  });
}

}  // namespace

PL_PROBE_VERBS("ai", "local complete check statuses explain polish store-copy", run,
               "ai local status FOLDER [--progress DONE,TOTAL,VERIFYING] [--helper] | "
               "local check-space FOLDER NEEDED [FREE] | local download FOLDER URL SIZE SHA256 [--cancel-after-ms N] | "
               "local delete FOLDER FILE | local helper SETTINGS | local complete SETTINGS SYSTEM PROMPT | "
               "complete SETTINGS SYSTEM PROMPT [--limit-ms N] | check KIND SETTINGS | statuses SETTINGS | "
               "explain SETTINGS DIAGNOSTICS LOG_FILE | polish SETTINGS TEXT | "
               "store-copy SETTINGS PRODUCT_JSON STORE [README_FILE]");
