// Site-audit import: reading the report's shapes into one summary.
#include "pl/eco/imports/ramplark.hpp"

#include <array>
#include <fmt/format.h>
#include <limits>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"

namespace pl::eco::ramplark {

namespace {

using Names = std::initializer_list<std::string_view>;
constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();
constexpr std::array<std::string_view, 5> kFindingLists{"findings", "issues", "problems", "items", "results"};

// The first member among `names` whose text is not nothing.
std::optional<std::string> first_text(const json::Value& object, Names names) {
  for (auto name : names)
    if (const json::Value* v = object.find(name))
      if (auto text = text_of(*v)) return text;
  return std::nullopt;
}

std::optional<std::string> member_text(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  return v ? text_of(*v) : std::nullopt;
}

// "{place} {selector}", or whichever of them there is.
std::optional<std::string> place_and_selector(std::optional<std::string> place, std::optional<std::string> selector) {
  if (place && selector) return *place + " " + *selector;
  return place ? place : selector;
}

std::string upper_first(std::string_view r) {
  if (r.empty()) return "";
  size_t i = 0;
  text::decode_at(r, i);
  return text::unicode_upper(r.substr(0, i)) + std::string(r.substr(i));
}

uint32_t saturated(uint64_t n) { return n > kMaxCount ? kMaxCount : static_cast<uint32_t>(n); }

void collect(std::vector<AuditFinding>& out, const json::Array& items, const std::optional<std::string>& group) {
  for (const auto& item : items)
    if (auto f = finding(item, group)) out.push_back(std::move(*f));
}

std::vector<AuditFinding> findings_of(const json::Value& r) {
  std::vector<AuditFinding> out;
  const json::Value* list = nullptr;
  for (auto name : kFindingLists)
    if ((list = r.find(name))) break;
  if (list && list->as_array()) {
    for (const auto& element : *list->as_array()) {
      const json::Array* inner = nullptr;
      for (auto name : kFindingLists)
        if (const json::Value* v = element.find(name); v && v->as_array()) {
          inner = v->as_array();
          break;
        }
      if (inner)
        collect(out, *inner, first_text(element, {"priority", "severity", "level", "name", "title"}));
      else if (auto f = finding(element, std::nullopt))
        out.push_back(std::move(*f));
    }
    return out;
  }
  if (list && list->as_object()) {
    for (const auto& [name, value] : *list->as_object())
      if (value.as_array()) collect(out, *value.as_array(), name);
    return out;
  }
  // Arrays under priority names at the top ("critical": [...]).
  if (const json::Object* members = r.as_object())
    for (const auto& [name, value] : *members)
      if (value.as_array())
        if (auto priority = priority_word(name)) collect(out, *value.as_array(), priority);
  return out;
}

std::map<std::string, uint32_t> counts_of(const json::Value& r, const std::vector<AuditFinding>& findings) {
  std::map<std::string, uint32_t> counts{{"critical", 0}, {"high", 0}, {"medium", 0}, {"low", 0}};
  for (const auto& f : findings) {
    uint32_t& n = counts[text::unicode_lower(f.priority)];
    if (n < kMaxCount) ++n;
  }
  const json::Value* own = nullptr;
  for (auto name : {"counts", "totals", "summary"})
    if (const json::Value* v = r.find(name); v && v->as_object()) {
      own = v;
      break;
    }
  if (!own) {
    own = r.at_path({"verdict", "counts"});
    if (own && !own->as_object()) own = nullptr;
  }
  if (own)
    for (const auto& [name, value] : *own->as_object()) {
      auto priority = priority_word(name);
      // Only non-negative integers; above 32 bits the count saturates.
      if (priority && value.type() == json::Value::Type::UInt)
        counts[text::unicode_lower(*priority)] = saturated(*value.as_u64());
    }
  return counts;
}

}  // namespace

std::optional<std::string> text_of(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::String: {
      const std::string_view t = text::trim_unicode(*value.as_string());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case json::Value::Type::Int:
    case json::Value::Type::UInt:
    case json::Value::Type::Float: return json::to_compact(value);
    case json::Value::Type::Object: {
      auto place = value.find("url") ? member_text(value, "url") : member_text(value, "page");
      auto selector = value.find("selector") ? member_text(value, "selector") : std::nullopt;
      if (auto at = place_and_selector(std::move(place), std::move(selector))) return at;
      return first_text(value, {"verdict", "label", "status", "title", "text"});
    }
    default: return std::nullopt;
  }
}

std::optional<AuditFinding> finding(const json::Value& item, const std::optional<std::string>& group) {
  if (!item.as_object()) return std::nullopt;
  auto title = first_text(item, {"title", "what", "summary", "issue", "name", "problem", "message", "description"});
  if (!title) return std::nullopt;
  AuditFinding f;
  f.title = std::move(*title);
  if (auto p = first_text(item, {"priority", "severity", "level", "impact"}))
    f.priority = normalize_priority(*p);
  else
    f.priority = group ? normalize_priority(*group) : "Medium";
  f.location = first_text(item, {"location", "where"});
  if (!f.location) {
    auto place = member_text(item, "url");
    if (!place) place = member_text(item, "page");
    auto selector = member_text(item, "selector");
    if (!selector) selector = member_text(item, "element");
    f.location = place_and_selector(std::move(place), std::move(selector));
  }
  f.category = first_text(item, {"category", "area", "type", "group", "kind"}).value_or("");
  f.fix = first_text(item, {"fix", "how_to_fix", "howToFix", "how", "remediation", "recommendation", "solution"});
  f.why = first_text(item, {"why", "impact_why", "reason", "rationale"});
  f.proof = first_text(item, {"proof", "evidence"});
  return f;
}

std::optional<std::string> priority_word(std::string_view key) {
  const std::string lower = text::unicode_lower(key);
  std::string word;
  for (size_t i = 0; i < lower.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(lower, i);
    if (text::is_unicode_alnum(c)) {
      word.append(lower, at, i - at);
    } else if (!word.empty()) {
      break;
    }
  }
  static constexpr std::array<std::string_view, 7> kWords{"critical", "blocker", "high", "major",
                                                         "medium",   "minor",   "low"};
  if (std::ranges::find(kWords, word) == kWords.end()) return std::nullopt;
  return normalize_priority(word);
}

std::string normalize_priority(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kCircles{"\U0001F534", "\U0001F7E0", "\U0001F7E1", "\U0001F7E2"};
  const std::string lower = text::unicode_lower(text::trim_unicode(text));
  std::string_view r = lower;
  for (bool dropped = true; dropped;) {
    dropped = false;
    if (r.starts_with(' ')) {
      r.remove_prefix(1);
      dropped = true;
    }
    for (auto circle : kCircles)
      if (r.starts_with(circle)) {
        r.remove_prefix(circle.size());
        dropped = true;
      }
  }
  auto starts = [&](std::initializer_list<std::string_view> heads) {
    return std::ranges::any_of(heads, [&](std::string_view h) { return r.starts_with(h); });
  };
  const size_t n = r.size();
  if (n >= 4 && starts({"crit"})) return "Critical";
  if (r == "high") return "High";
  if (n >= 5) {
    if (starts({"block"})) return "Critical";
    if (starts({"high", "major"})) return "High";
    if (starts({"med", "moder"})) return "Medium";
    if (starts({"low", "minor", "info"})) return "Low";
  }
  if (n == 3 || n == 4) {
    if (starts({"med"})) return "Medium";
    if (starts({"low"})) return "Low";
    if (n == 4 && starts({"info"})) return "Low";
  }
  if (r == "p0") return "Critical";
  if (r == "p1") return "High";
  if (r == "p2") return "Medium";
  if (r == "p3") return "Low";
  if (r.empty()) return "Medium";
  return upper_first(r);
}

Result<AuditSummary> import_ramplark(const fs::path& path) {
  const std::string shown = path.string();
  auto bytes = fsx::read_all(path);
  if (!bytes) return std::unexpected(msg(fmt::format("Cannot read {}: {}", shown, bytes.error().display())));
  if (!text::is_utf8(*bytes))
    return std::unexpected(msg(fmt::format("Cannot read {}: stream did not contain valid UTF-8", shown)));
  const std::string_view body = text::trim_unicode_start(*bytes);
  if (body.empty() || body.front() != '{') {
    const fs::path sibling = path.parent_path() / "report.json";
    const bool other = !fsx::same_components(sibling, path) && fs::is_regular_file(sibling);
    const std::string hint = other ? fmt::format("Open {} if it is from the same audit", sibling.string())
                                   : std::string("Open the report.json from the same Ramplark audit");
    return std::unexpected(
        msg(fmt::format("{} is not a report.json, which Portlark does not read. {} instead.", shown, hint)));
  }
  auto root = json::parse_in_order(body);
  if (!root)
    return std::unexpected(
        msg(fmt::format("{} is not a readable Ramplark report: {}", shown, root.error().display())));
  const json::Value* inner = root->find("report");
  const json::Value& r = inner && inner->as_object() ? *inner : *root;

  AuditSummary s;
  s.source = shown;
  s.findings = findings_of(r);
  s.counts = counts_of(r, s.findings);
  s.site = first_text(r, {"site", "url", "target", "product_url", "productUrl", "domain"});
  if (!s.site)
    if (const json::Value* product = r.find("product")) {
      s.site = member_text(*product, "url");
      if (!s.site) s.site = member_text(*product, "site");
    }
  s.generated = first_text(r, {"generated", "generated_at", "generatedAt", "finishedAt", "date", "created",
                               "created_at", "createdAt", "timestamp"});
  s.verdict = first_text(r, {"verdict", "readiness", "readiness_verdict", "readinessVerdict", "status", "result"})
                  .value_or("");
  if (s.verdict.empty()) s.verdict = s.counts["critical"] > 0 ? "Not ready" : "Not stated";
  if (const json::Value* ready = r.at_path({"verdict", "ready"})) s.ready = ready->as_bool();
  const bool no_counts = std::ranges::all_of(s.counts, [](const auto& kv) { return kv.second == 0; });
  if (s.findings.empty() && no_counts && s.verdict == "Not stated")
    return std::unexpected(
        msg(fmt::format("{} does not look like a Ramplark report (no findings, counts or verdict).", shown)));
  return s;
}

Status save_audit(const store::Store& store, std::string_view product_id, const AuditSummary& summary) {
  return store.put_doc(product_id, kDocument, summary);
}

Result<std::optional<AuditSummary>> load_audit(const store::Store& store, std::string_view product_id) {
  return store.doc<AuditSummary>(product_id, kDocument);
}

Readiness ready_from_audit(const AuditSummary& summary) {
  auto count = [&](const char* key) {
    auto it = summary.counts.find(key);
    return it == summary.counts.end() ? 0u : it->second;
  };
  const uint32_t critical = count("critical"), high = count("high");
  if (critical > 0)
    return {false, fmt::format("Not ready: {} critical finding{} in the Ramplark report.", critical,
                               critical == 1 ? "" : "s")};
  if (!summary.ready) return {std::nullopt, "The Ramplark report does not say whether the product is ready."};
  if (!*summary.ready) return {false, fmt::format("Not ready: Ramplark says \"{}\".", summary.verdict)};
  if (high > 0)
    return {true, fmt::format("No critical findings. {} high priority finding{} worth fixing.", high,
                              high == 1 ? "" : "s")};
  return {true, "No critical findings in the Ramplark report."};
}

}  // namespace pl::eco::ramplark
