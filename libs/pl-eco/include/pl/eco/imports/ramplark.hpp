#pragma once
// Site-audit import: a "report.json" of the maker's site-audit app, in any of
// its known shapes, read into one normalised summary kept per product, and
// the one-line readiness judgement drawn from it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::store {
class Store;
}

namespace pl::eco::ramplark {

namespace fs = std::filesystem;

struct AuditFinding {
  std::string priority;
  std::string category;
  std::string title;
  std::optional<std::string> location;
  std::optional<std::string> fix;
  std::optional<std::string> why;
  std::optional<std::string> proof;
};

struct AuditSummary {
  std::string source;  // the path as given to the import
  std::optional<std::string> site;
  std::optional<std::string> generated;
  std::string verdict;
  std::optional<bool> ready;
  std::map<std::string, uint32_t> counts;  // lower-case priority word -> findings
  std::vector<AuditFinding> findings;
};

// Whether the audit says the product is ready (none: it does not say), and why.
struct Readiness {
  std::optional<bool> ready;
  std::string text;
};

inline constexpr std::string_view kDocument = "ramplark";

Result<AuditSummary> import_ramplark(const fs::path& path);
Status save_audit(const store::Store& store, std::string_view product_id, const AuditSummary& summary);
Result<std::optional<AuditSummary>> load_audit(const store::Store& store, std::string_view product_id);
Readiness ready_from_audit(const AuditSummary& summary);

// A report value as text: trimmed strings, numbers as written, objects by
// their location or label members; none for anything else or empty text.
std::optional<std::string> text_of(const json::Value& value);
// One finding of the report; none without a title.
std::optional<AuditFinding> finding(const json::Value& item, const std::optional<std::string>& group);
// The priority a member name stands for ("critical_count": "Critical").
std::optional<std::string> priority_word(std::string_view key);
// "Critical", "High", "Medium", "Low", or the word capitalised.
std::string normalize_priority(std::string_view text);

}  // namespace pl::eco::ramplark

template <>
struct pl::json::Record<pl::eco::ramplark::AuditFinding> {
  using F = pl::eco::ramplark::AuditFinding;
  static constexpr std::string_view name = "AuditFinding";
  static constexpr auto fields = std::make_tuple(
      Field<&F::priority>{"priority", Need::Required}, Field<&F::category>{"category", Need::Required},
      Field<&F::title>{"title", Need::Required}, Field<&F::location>{"location", Need::Optional},
      Field<&F::fix>{"fix", Need::Optional}, Field<&F::why>{"why", Need::Optional},
      Field<&F::proof>{"proof", Need::Optional});
};

template <>
struct pl::json::Record<pl::eco::ramplark::AuditSummary> {
  using S = pl::eco::ramplark::AuditSummary;
  static constexpr std::string_view name = "AuditSummary";
  static constexpr auto fields = std::make_tuple(
      Field<&S::source>{"source", Need::Required}, Field<&S::site>{"site", Need::Optional},
      Field<&S::generated>{"generated", Need::Optional}, Field<&S::verdict>{"verdict", Need::Required},
      Field<&S::ready>{"ready", Need::Optional}, Field<&S::counts>{"counts", Need::Required},
      Field<&S::findings>{"findings", Need::Required});
};

template <>
struct pl::json::Record<pl::eco::ramplark::Readiness> {
  using R = pl::eco::ramplark::Readiness;
  static constexpr std::string_view name = "Readiness";
  static constexpr auto fields =
      std::make_tuple(Field<&R::ready>{"ready", Need::Optional}, Field<&R::text>{"text", Need::Required});
};
