// pl-probe ai VERB ...: the AI settings (store at PORTLARK_HOME), the provider
// presets, the prompts and the answers without AI.
#include <cstdlib>

#include "pl/ai/fallback.hpp"
#include "pl/ai/presets.hpp"
#include "pl/ai/prompts.hpp"
#include "pl/ai/settings.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace ai = pl::ai;
namespace json = pl::json;
namespace fallback = pl::ai::fallback;
namespace prompts = pl::ai::prompts;

constexpr std::string_view kUsage =
    "ai settings read JSON | settings load | settings save JSON | settings model JSON KIND | "
    "settings after-download JSON | presets | system store|explain|changelog | "
    "prompt store PRODUCT_JSON STORE [README_FILE] | prompt explain DIAGNOSTICS LOG_FILE | prompt changelog TEXT | "
    "strip-fences TEXT | fallback explain DIAGNOSTICS LOG_FILE | fallback store-copy PRODUCT_JSON [README_FILE] | "
    "fallback limits COPY_JSON | fallback parse-store TEXT | fallback plain TEXT | fallback readme FILE | "
    "fallback keywords TEXT | fallback clip-text|clip-line|clip-keywords TEXT MAX";

int lines(const std::vector<std::string>& items) {
  for (const std::string& s : items) probe::println(s);
  return 0;
}

int settings(probe::Args a) {
  if (a.empty()) return probe::usage("ai");
  const std::string_view verb = a[0];
  if (verb == "load" && a.size() == 1) {
    auto st = pl::store::Store::open(pl::store::default_root());
    if (!st) return probe::fail(st.error());
    auto s = ai::AiSettings::load(*st);
    return s ? probe::println(json::to_compact(*s)) : probe::fail(s.error());
  }
  if (a.size() < 2) return probe::usage("ai");
  auto s = json::from_text<ai::AiSettings>(a[1]);
  if (!s) return probe::fail(s.error());
  if (verb == "read" && a.size() == 2) return probe::println(json::to_compact(*s));
  if (verb == "after-download" && a.size() == 2) return probe::println(json::to_compact(s->after_local_download()));
  if (verb == "save" && a.size() == 2) {
    auto st = pl::store::Store::open(pl::store::default_root());
    if (!st) return probe::fail(st.error());
    auto saved = s->save(*st);
    return saved ? 0 : probe::fail(saved.error());
  }
  if (verb == "model" && a.size() == 3) {
    auto kind = ai::provider_from_word(a[2]);
    if (!kind) return probe::fail("unknown provider: " + a[2]);
    return probe::println(s->model(*kind));
  }
  return probe::usage("ai");
}

std::optional<std::string> file_arg(probe::Args a, size_t i, int& status) {
  if (a.size() <= i) return std::nullopt;
  auto text = pl::fsx::read_all(a[i]);
  if (!text) {
    status = probe::fail(text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

int prompt(probe::Args a) {
  if (a.empty()) return probe::usage("ai");
  const std::string_view verb = a[0];
  int status = 0;
  if (verb == "store" && (a.size() == 3 || a.size() == 4)) {
    auto product = json::from_text<pl::model::Product>(a[1]);
    if (!product) return probe::fail(product.error());
    auto readme = file_arg(a, 3, status);
    if (status) return status;
    return probe::println(prompts::store_prompt(*product, readme, a[2]));
  }
  if (verb == "explain" && a.size() == 3) {
    auto log = file_arg(a, 2, status);
    if (status) return status;
    return probe::println(prompts::explain_prompt(a[1], *log));
  }
  if (verb == "changelog" && a.size() == 2) return probe::println(prompts::changelog_prompt(a[1]));
  return probe::usage("ai");
}

int fallback_verb(probe::Args a) {
  if (a.empty()) return probe::usage("ai");
  const std::string_view verb = a[0];
  int status = 0;
  if (verb == "explain" && a.size() == 3) {
    auto log = file_arg(a, 2, status);
    if (status) return status;
    return probe::println(fallback::explain(a[1], *log));
  }
  if (verb == "store-copy" && (a.size() == 2 || a.size() == 3)) {
    auto product = json::from_text<pl::model::Product>(a[1]);
    if (!product) return probe::fail(product.error());
    auto readme = file_arg(a, 2, status);
    if (status) return status;
    return probe::println(json::to_compact(fallback::store_copy(*product, readme)));
  }
  if (verb == "limits" && a.size() == 2) {
    auto copy = json::from_text<ai::StoreCopy>(a[1]);
    if (!copy) return probe::fail(copy.error());
    return probe::println(json::to_compact(fallback::enforce_limits(std::move(*copy))));
  }
  if (verb == "parse-store" && a.size() == 2) {
    auto copy = fallback::parse_store_json(a[1]);
    return probe::println(copy ? json::to_compact(*copy) : "none");
  }
  if (verb == "plain" && a.size() == 2) return probe::println(fallback::plain(a[1]));
  if (verb == "readme" && a.size() == 2) {
    auto text = file_arg(a, 1, status);
    if (status) return status;
    return lines(fallback::readme_paragraphs(*text));
  }
  if (verb == "keywords" && a.size() == 2) return lines(fallback::keywords_from(a[1]));
  if (a.size() == 3 && (verb == "clip-text" || verb == "clip-line" || verb == "clip-keywords")) {
    auto max = pl::text::read_u64(a[2]);
    if (!max) return probe::fail("MAX must be a whole number: " + a[2]);
    if (verb == "clip-text") return probe::println(fallback::clip_text(a[1], *max));
    if (verb == "clip-line") return probe::println(fallback::clip_line(a[1], *max));
    return probe::println(fallback::clip_keywords(a[1], *max));
  }
  return probe::usage("ai");
}

int run(std::string_view verb, probe::Args a) {
  const probe::Args rest = a;
  if (verb == "settings") return settings(rest);
  if (verb == "presets" && a.empty()) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const ai::byok::Preset& p : ai::byok::presets()) json::write(w, p);
    w.end_array();
    return probe::println(out);
  }
  if (verb == "system" && a.size() == 1) {
    if (a[0] == "store") return probe::println(prompts::STORE_SYSTEM);
    if (a[0] == "explain") return probe::println(prompts::EXPLAIN_SYSTEM);
    if (a[0] == "changelog") return probe::println(prompts::CHANGELOG_SYSTEM);
  }
  if (verb == "prompt") return prompt(rest);
  if (verb == "strip-fences" && a.size() == 1) return probe::println(prompts::strip_fences(a[0]));
  if (verb == "fallback") return fallback_verb(rest);
  return probe::usage("ai");
}

PL_PROBE_AREA("ai", run, kUsage);

}  // namespace
