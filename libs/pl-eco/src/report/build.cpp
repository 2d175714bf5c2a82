// Building and cleaning problem reports: every text goes through the report
// redaction and is fitted to its field's limit.
#include "pl/eco/report/build.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/base/version.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/eco/report/rules.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"

namespace pl::eco::report {

namespace {

constexpr std::chrono::seconds kFactLimit{5};
// A firmware product name longer than this is no model name.
constexpr size_t kModelChars = 60, kModelBytes = 256;
constexpr std::string_view kBullet = "\u2022";
constexpr size_t kItems = 20, kItemChars = 80;
constexpr size_t kLogLines = 200, kLogLineChars = 300, kLogChars = 16'000;

// The program's trimmed output, or none when it fails or prints nothing.
std::optional<std::string> output_of(const std::string& program, std::vector<std::string> args,
                                     const fs::path& folder) {
  auto out = runner::capture(model::CommandSpec(program, std::move(args)), folder, kFactLimit);
  if (!out) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A unit enum's JSON word, or "" when its form is not a text.
template <class T>
std::string word(const T& value) {
  const json::Value v = json::to_value(value);
  const std::string* s = v.as_string();
  return s ? *s : std::string();
}

std::string redacted_fit(std::string_view text, size_t n, std::string_view home, const runner::Redactor& known) {
  return fit(redact_text(text, home, known), n, home, known);
}

// An os-release file's assignments: KEY=value, the value bare or in single or
// double quotes, a backslash keeping the next character; comments and other
// lines are passed over.
std::map<std::string, std::string> os_release_fields(std::string_view text) {
  std::map<std::string, std::string> out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (line.starts_with('#') || eq == std::string_view::npos || eq == 0) continue;
    const std::string key(text::trim_unicode(line.substr(0, eq)));
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (quote == 0 && (c == '"' || c == '\'')) quote = c;
      else if (c == quote) quote = 0;
      else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) value += raw[++i];
      else value += c;
    }
    out[key] = std::move(value);
  }
  return out;
}

// The first line of a fact, at most 60 characters.
std::string one_line(std::string_view text) {
  std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  return std::string(text::first_chars(first, kModelChars));
}

ReportJob fitted_job(const ReportJob& job, std::string_view home, const runner::Redactor& known) {
  ReportJob out{redacted_fit(job.kind, 40, home, known), redacted_fit(job.state, 40, home, known), std::nullopt};
  if (job.error) out.error = redacted_fit(*job.error, 300, home, known);
  return out;
}

std::vector<std::string> product_context(Context& context, const std::string& product_id) {
  std::vector<std::string> lines;
  auto product = context.store.product(product_id);
  if (!product) return lines;
  for (const auto& stack : product->stacks)
    if (std::string w = word(stack); !w.empty()) lines.push_back(std::move(w));
  for (const auto& target : product->targets)
    if (target.enabled) lines.push_back(target.id);
  return lines;
}

}  // namespace

std::optional<std::string> macos_version(const fs::path& folder, const FactTools& tools) {
  auto version = output_of(tools.sw_vers, {"-productVersion"}, folder);
  if (!version) return std::nullopt;
  return "macOS " + *version;
}

std::optional<std::string> mac_model(const fs::path& folder, const FactTools& tools) {
  auto model = output_of(tools.sysctl, {"-n", "hw.model"}, folder);
  if (!model || !model_ok(*model)) return std::nullopt;
  return model;
}

std::optional<std::string> os_version(const fs::path& folder, const FactTools& tools) {
  if (auto mac = macos_version(folder, tools)) return mac;
  for (const fs::path& file : tools.os_release) {
    auto text = fsx::read_all(file);
    if (!text) continue;
    const auto fields = os_release_fields(*text);
    auto field = [&](std::string_view key) -> std::string {
      auto it = fields.find(std::string(key));
      return it == fields.end() ? std::string() : std::string(text::trim_unicode(it->second));
    };
    if (std::string pretty = field("PRETTY_NAME"); !pretty.empty()) return one_line(pretty);
    std::string name = field("NAME");
    if (name.empty()) continue;
    if (std::string version = field("VERSION_ID"); !version.empty()) name += " " + version;
    return one_line(name);
  }
  return std::nullopt;
}

std::optional<std::string> firmware_model(const FactTools& tools) {
  auto text = fsx::read_all(tools.product_name);
  if (!text || text->size() > kModelBytes) return std::nullopt;
  std::string model(text::trim_unicode(*text));
  if (model.empty() || text::char_count(model) > kModelChars || !text::is_utf8(model)) return std::nullopt;
  if (std::ranges::any_of(model, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::nullopt;
  // What makers leave in the field when they name nothing.
  static constexpr std::array<std::string_view, 7> kPlaceholders = {
      "to be filled by o.e.m.", "system product name", "default string", "not applicable", "none", "n/a", "o.e.m."};
  const std::string lower = text::to_ascii_lower(model);
  if (std::ranges::find(kPlaceholders, lower) != kPlaceholders.end()) return std::nullopt;
  return model;
}

std::optional<std::string> machine_model(const fs::path& folder, const FactTools& tools) {
  if (auto mac = mac_model(folder, tools)) return mac;
  return firmware_model(tools);
}

Facts facts(Context& context, const Draft& draft, const FactTools& tools) {
  const fs::path home = store::home_dir();
  Facts f;
  f.app_version = std::string(kVersion);
  f.os_version = os_version(home, tools);
  f.mac_model = machine_model(home, tools);
  if (draft.product_id) f.context = product_context(context, *draft.product_id);
  if (draft.job_id) {
    if (auto job = context.jobs->get(*draft.job_id)) {
      f.job = ReportJob{word(job->kind), word(job->state), job->error};
      for (auto& line : context.jobs->log(*draft.job_id, kLogLines)) f.log.push_back(std::move(line.text));
    }
  }
  return f;
}

Report build(const Draft& draft, const Facts& facts, std::string_view home, const runner::Redactor& known,
             std::string id, std::string created) {
  Report r;
  r.id = std::move(id);
  r.created = std::move(created);
  r.source = draft.source;
  if (draft.include.app) {
    r.app_version = redacted_fit(facts.app_version, 40, home, known);
    if (facts.os_version) r.os_version = redacted_fit(*facts.os_version, 60, home, known);
    if (facts.mac_model && model_ok_here(*facts.mac_model)) r.mac_model = facts.mac_model;
  }
  r.message = redacted_fit(text::trim_unicode(draft.message), 4000, home, known);
  r.email = reply_to(draft.email);
  if (draft.include.log) {
    if (!facts.context.empty()) r.context = items(facts.context, home, known);
    if (facts.job) r.job = fitted_job(*facts.job, home, known);
    std::vector<std::string> lines = facts.log;
    lines.insert(lines.end(), facts.extra.begin(), facts.extra.end());
    if (!lines.empty()) r.log = log_lines(lines, home, known);
  }
  return under_body_limit(std::move(r));
}

Report clamp(Report r, std::string_view home, const runner::Redactor& known) {
  r.schema = kSchema;
  r.app = std::string(kApp);
  if (r.app_version) r.app_version = redacted_fit(*r.app_version, 40, home, known);
  r.id = store::sanitize(r.id);
  r.created = clip(r.created, 40);
  r.message = redacted_fit(text::trim_unicode(r.message), 4000, home, known);
  r.email = reply_to(r.email);
  if (r.os_version) r.os_version = redacted_fit(*r.os_version, 60, home, known);
  if (r.mac_model && !model_ok_here(*r.mac_model)) r.mac_model.reset();
  if (r.context) r.context = items(*r.context, home, known);
  if (r.job) r.job = fitted_job(*r.job, home, known);
  if (r.log) r.log = log_lines(*r.log, home, known);
  return under_body_limit(std::move(r));
}

std::string new_id() { return ids::uuid_v4_hex32().substr(0, 12); }

std::string cut(std::string_view text, size_t n) {
  if (text::char_count(text) <= n) return std::string(text);
  std::string_view head = text::first_chars(text, n);
  while (head.ends_with(kBullet)) head.remove_suffix(kBullet.size());
  return std::string(head);
}

std::string fit(std::string_view text, size_t n, std::string_view home, const runner::Redactor& known) {
  if (text::char_count(text) <= n) return std::string(text);
  return cut(redact_text(cut(text, n), home, known), n);
}

std::string clip(std::string_view text, size_t n) {
  if (text::char_count(text) <= n) return std::string(text);
  return std::string(text::first_chars(text, n == 0 ? 0 : n - 1)) + "\u2026";
}

std::vector<std::string> items(const std::vector<std::string>& list, std::string_view home,
                               const runner::Redactor& known) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size() && i < kItems; ++i) out.push_back(redacted_fit(list[i], kItemChars, home, known));
  return out;
}

std::vector<std::string> log_lines(const std::vector<std::string>& lines, std::string_view home,
                                   const runner::Redactor& known) {
  if (lines.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Redacted as one text, so that a key block spread over lines is found.
  const std::string redacted = redact_text(joined, home, known);
  std::vector<std::string_view> split;
  for (size_t start = 0;;) {
    const size_t end = redacted.find('\n', start);
    split.push_back(std::string_view(redacted).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const size_t first = split.size() > kLogLines ? split.size() - kLogLines : 0;
  std::vector<std::string> kept;
  size_t total = 0;
  for (size_t i = first; i < split.size(); ++i) {
    kept.push_back(fit(split[i], kLogLineChars, home, known));
    total += text::char_count(kept.back()) + 1;
  }
  size_t drop = 0;
  while (total > kLogChars && kept.size() - drop > 1) total -= text::char_count(kept[drop++]) + 1;
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
  return kept;
}

std::optional<std::string> reply_to(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  const std::string shown = visible(*email);
  std::string out = clip(text::trim_unicode(shown), 200);
  if (out.empty()) return std::nullopt;
  return out;
}

bool model_ok(std::string_view text) {
  static const auto shape = regex::Regex::compile("^[A-Za-z]{3,20}[0-9]{1,2},[0-9]{1,2}$", {.dollar_end_only = true});
  return shape && shape->find(text).has_value();
}

bool model_ok_here(std::string_view text, const FactTools& tools) {
  if (model_ok(text)) return true;
  const auto here = firmware_model(tools);
  return here && *here == text;
}

Report under_body_limit(Report report) {
  while (report.log && !report.log->empty()) {
    if (json::to_compact(report).size() <= kBodyLimit) break;
    report.log->erase(report.log->begin());
  }
  return report;
}

}  // namespace pl::eco::report
