#include "pl/ai/fallback.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/document.hpp"

namespace pl::ai::fallback {

namespace {

// Lines split at line feeds, one carriage return before a line feed dropped.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) {
      out.push_back(line);
      return out;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(text::decode_at(s, i));
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

void remove_all(std::string& s, std::string_view what) {
  size_t at = 0;
  while ((at = s.find(what, at)) != std::string::npos) s.erase(at, what.size());
}

// The words of a text, split at any Unicode white space.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = text::decode_at(s, i);
    if (text::is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(start, i - start));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string trimmed_string(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  const std::string* s = f ? f->as_string() : nullptr;
  return s ? std::string(text::trim_unicode(*s)) : std::string();
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string diag_line(size_t position, const Diag& d) {
  std::string out = fmt::format("{}. **{}**", position, d.title);
  if (d.file) out += d.line ? fmt::format(" in `{}:{}`", *d.file, *d.line) : fmt::format(" in `{}`", *d.file);
  if (!d.tool.empty()) out += fmt::format(" ({})", d.tool);
  out += '.';
  if (!d.message.empty() && d.message != d.title) out += " " + d.message;
  if (d.hint) out += " Fix: " + *d.hint;
  return out;
}

constexpr size_t kListed = 5;
constexpr size_t kLogLines = 15;

}  // namespace

std::string plain(std::string_view line) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t open = line.find('[', pos);
    const size_t mid = open == std::string_view::npos ? open : line.find("](", open + 1);
    const size_t close = mid == std::string_view::npos ? mid : line.find(')', mid + 2);
    if (close == std::string_view::npos) {
      out.append(line.substr(pos));
      break;
    }
    out.append(line.substr(pos, open - pos));
    out.append(line.substr(open + 1, mid - open - 1));
    pos = close + 1;
  }
  remove_all(out, "**");
  remove_all(out, "`");
  remove_all(out, "__");
  return out;
}

std::vector<std::string> readme_paragraphs(std::string_view readme) {
  std::vector<std::string> paragraphs;
  std::vector<std::string> pending;
  bool in_code = false;
  bool skipping = false;
  auto end_paragraph = [&] {
    if (pending.empty()) return;
    paragraphs.push_back(join(pending, " "));
    pending.clear();
  };
  for (std::string_view raw : lines_of(readme)) {
    const std::string_view line = text::trim_unicode(raw);
    if (line.starts_with("```") || line.starts_with("~~~")) {
      end_paragraph();
      in_code = !in_code;
      continue;
    }
    if (in_code) continue;
    if (line.empty()) {
      if (!skipping) end_paragraph();
      continue;
    }
    if (line.starts_with('#')) {
      end_paragraph();
      std::string_view title = line;
      while (title.starts_with('#')) title.remove_prefix(1);
      const std::string heading = text::unicode_lower(text::trim_unicode(title));
      skipping = std::any_of(SKIP_HEADINGS.begin(), SKIP_HEADINGS.end(),
                             [&](std::string_view w) { return heading.find(w) != std::string::npos; });
      continue;
    }
    if (skipping) continue;
    if (line.starts_with("[![") || line.starts_with("![") || line.starts_with('<') || line.starts_with('|')) continue;
    if (line.starts_with("- ") || line.starts_with("* ")) {
      end_paragraph();
      paragraphs.push_back("\u2022 " + plain(line.substr(2)));
      continue;
    }
    pending.push_back(plain(line));
  }
  end_paragraph();
  std::erase_if(paragraphs, [](const std::string& p) { return text::trim_unicode(p).empty(); });
  return paragraphs;
}

StoreCopy store_copy(const model::Product& product, std::optional<std::string_view> readme) {
  const std::vector<std::string> paragraphs = readme ? readme_paragraphs(*readme) : std::vector<std::string>{};
  std::string lead;
  if (product.summary && !text::trim_unicode(*product.summary).empty())
    lead = *product.summary;
  else if (!paragraphs.empty())
    lead = paragraphs.front();

  StoreCopy copy;
  copy.name = product.name;
  const std::string_view head = std::string_view(lead).substr(0, lead.find_first_of(".,:;"));
  copy.subtitle = text::char_count(head) <= kSubtitleMax ? std::string(text::trim_unicode(head)) : lead;
  copy.short_ = lead;
  copy.description = lead;
  const std::string_view lead_trimmed = text::trim_unicode(lead);
  for (const std::string& p : paragraphs) {
    if (text::trim_unicode(p) == lead_trimmed) continue;
    if (!copy.description.empty()) copy.description += "\n\n";
    copy.description += p;
  }
  copy.keywords = clip_keywords(join(keywords_from(product.name + " " + lead), ","), kKeywordsMax);
  copy.provider = ProviderKind::off;
  copy.fallback = true;
  return copy;
}

std::vector<std::string> keywords_from(std::string_view s) {
  std::vector<std::string> out;
  auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    std::string low = text::unicode_lower(piece);
    if (text::char_count(low) < 4) return;
    if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), low) != STOP_WORDS.end()) return;
    out.push_back(std::move(low));
  };
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (!text::is_unicode_alnum(text::decode_at(s, i))) {
      take(s.substr(start, at - start));
      start = i;
    }
  }
  take(s.substr(start));
  return out;
}

std::string clip_keywords(std::string_view s, size_t max) {
  std::string out;
  size_t out_chars = 0;
  std::set<std::string> seen;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string_view raw = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? s.size() + 1 : comma + 1;
    const std::string piece = join(words_of(raw), " ");
    if (piece.empty()) continue;
    if (!seen.insert(text::unicode_lower(piece)).second) continue;
    const size_t sep = out.empty() ? 0 : 1;
    const size_t chars = text::char_count(piece);
    if (out_chars + sep + chars > max) continue;
    if (sep) out += ',';
    out += piece;
    out_chars += sep + chars;
  }
  return out;
}

std::string clip_text(std::string_view s, size_t max) {
  const std::u32string all = to_u32(s);
  if (all.size() <= max) return std::string(s);
  std::u32string_view cut = std::u32string_view(all).substr(0, max);
  if (!text::is_unicode_space(all[max])) {
    for (size_t j = cut.size(); j-- > 0;) {
      if (!text::is_unicode_space(cut[j])) continue;
      if (j > max / 2) cut = cut.substr(0, j);
      break;
    }
  }
  constexpr std::u32string_view kTrailing = U",;:-(";
  while (!cut.empty() && (text::is_unicode_space(cut.back()) || kTrailing.find(cut.back()) != std::u32string_view::npos))
    cut.remove_suffix(1);
  return to_utf8(cut);
}

std::string clip_line(std::string_view s, size_t max) { return clip_text(join(words_of(s), " "), max); }

StoreCopy enforce_limits(StoreCopy copy) {
  copy.name = clip_line(copy.name, kNameMax);
  copy.subtitle = clip_line(copy.subtitle, kSubtitleMax);
  copy.short_ = clip_line(copy.short_, kShortMax);
  copy.description = clip_text(text::trim_unicode(copy.description), kDescriptionMax);
  copy.keywords = clip_keywords(copy.keywords, kKeywordsMax);
  return copy;
}

std::optional<StoreCopy> parse_store_json(std::string_view answer) {
  const size_t open = answer.find('{');
  const size_t close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto parsed = json::parse_value(answer.substr(open, close - open + 1));
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;
  StoreCopy copy;
  copy.name = trimmed_string(v, "name");
  copy.subtitle = trimmed_string(v, "subtitle");
  copy.short_ = trimmed_string(v, "short");
  copy.description = trimmed_string(v, "description");
  if (const json::Value* k = v.find("keywords")) {
    if (const json::Array* items = k->as_array()) {
      std::vector<std::string> words;
      for (const json::Value& item : *items)
        if (const std::string* w = item.as_string()) words.push_back(*w);
      copy.keywords = join(words, ",");
    } else if (const std::string* w = k->as_string()) {
      copy.keywords = std::string(text::trim_unicode(*w));
    }
  }
  if (copy.short_.empty() && copy.description.empty()) return std::nullopt;
  copy.provider = ProviderKind::off;
  copy.fallback = false;
  return copy;
}

std::optional<Diag> Diag::from_value(const json::Value& v) {
  Diag d;
  d.message = trimmed_string(v, "message");
  d.title = trimmed_string(v, "title");
  if (d.title.empty()) d.title = d.message;
  if (d.title.empty()) return std::nullopt;
  d.warning = text::unicode_lower(trimmed_string(v, "severity")).starts_with("warn");
  d.tool = trimmed_string(v, "tool");
  d.file = non_empty(trimmed_string(v, "file"));
  // Only a plain integer that is not negative: the parser keeps 3.0 and 1e2 as floats.
  if (const json::Value* line = v.find("line"); line && line->type() == json::Value::Type::UInt)
    d.line = line->as_u64();
  d.hint = non_empty(trimmed_string(v, "hint"));
  return d;
}

std::string explain(std::string_view diagnostics, std::string_view log_tail, const FailureWords& words) {
  std::vector<Diag> errors;
  std::vector<Diag> warnings;
  if (auto parsed = json::parse_value(diagnostics)) {
    const json::Array* list = parsed->as_array();
    if (!list && parsed->as_object())
      if (const json::Value* inner = parsed->find("diagnostics")) list = inner->as_array();
    if (list)
      for (const json::Value& item : *list)
        if (auto d = Diag::from_value(item)) (d->warning ? warnings : errors).push_back(std::move(*d));
  }

  if (errors.empty() && warnings.empty()) {
    std::vector<std::string> lines;
    for (std::string_view line : lines_of(log_tail))
      if (!text::trim_unicode(line).empty()) lines.emplace_back(line);
    if (lines.empty()) return fmt::format("The {} failed without any output. {}", words.what, words.more);
    if (lines.size() > kLogLines) lines.erase(lines.begin(), lines.end() - kLogLines);
    return fmt::format(
        "The {} failed, and Portlark did not recognise the error. The last lines of the log:\n\n```\n{}\n```",
        words.what, join(lines, "\n"));
  }

  std::string out;
  if (!errors.empty() && !warnings.empty())
    out = fmt::format("The {} failed with {} (and {}):", words.what, text::count(errors.size(), "error"),
                      text::count(warnings.size(), "warning"));
  else if (!errors.empty())
    out = fmt::format("The {} failed with {}:", words.what, text::count(errors.size(), "error"));
  else
    out = fmt::format("The {} failed. Portlark found no errors, only {}:", words.what,
                      text::count(warnings.size(), "warning"));
  out += "\n\n";
  const std::vector<Diag>& listed = errors.empty() ? warnings : errors;
  for (size_t i = 0; i < listed.size() && i < kListed; ++i) out += diag_line(i + 1, listed[i]) + "\n";
  if (listed.size() > kListed) out += fmt::format("\nAnd {} more.\n", listed.size() - kListed);
  out += "\nFix the first one first: later errors often follow from it.";
  return out;
}

}  // namespace pl::ai::fallback
