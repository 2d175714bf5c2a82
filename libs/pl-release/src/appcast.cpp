#include "pl/release/appcast.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "pl/xml.hpp"

namespace pl::appcast {

namespace {

// --- helpers to be replaced by the shared text and time helpers ---------
bool ws_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    len = 1;
    return true;
  }
  static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                              "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                              "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (c < 0xC2) return false;
  for (auto w : wide)
    if (s.substr(i).starts_with(w)) {
      len = w.size();
      return true;
    }
  return false;
}
std::string_view trim(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && ws_at(s, 0, len)) s.remove_prefix(len);
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!ws_at(s, start, len) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}
struct Zoned {
  int64_t unix = 0;
  int offset_seconds = 0;
};
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(d))
      .time_since_epoch()
      .count();
}
std::optional<Zoned> parse_rfc3339(std::string_view s) {
  auto num = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!num(0, 4, y) || s.size() < 19 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t j = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == j) return std::nullopt;
  }
  int off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    off = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t local = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return Zoned{local - off, off};
}
std::optional<std::string> rfc2822(int64_t unix, int offset_seconds) {
  if (offset_seconds % 60 != 0) return std::nullopt;
  int64_t local = unix + offset_seconds;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  std::chrono::sys_days sd{std::chrono::days(days)};
  std::chrono::year_month_day ymd(sd);
  int year = static_cast<int>(ymd.year());
  if (year < 1900 || year > 9999) return std::nullopt;
  static constexpr const char* wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int off_min = offset_seconds / 60;
  char sign = off_min < 0 ? '-' : '+';
  off_min = off_min < 0 ? -off_min : off_min;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}",
                     wd[std::chrono::weekday(sd).c_encoding()], static_cast<unsigned>(ymd.day()),
                     mon[static_cast<unsigned>(ymd.month()) - 1], year, secs / 3600, secs / 60 % 60, secs % 60, sign,
                     off_min / 60, off_min % 60);
}
// -------------------------------------------------------------------------

std::string date_text(std::string_view pub_date) {
  if (auto z = parse_rfc3339(pub_date))
    if (auto text = rfc2822(z->unix, z->offset_seconds)) return *text;
  return std::string(pub_date);
}

void simple(std::string& out, std::string_view tag, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "            <{}>{}</{}>\n", tag, esc(value), tag);
}

void build_item(std::string& out, const AppcastItem& it) {
  out += "        <item>\n";
  simple(out, "title", it.short_version);
  simple(out, "pubDate", date_text(it.pub_date));
  simple(out, "sparkle:version", it.version);
  simple(out, "sparkle:shortVersionString", it.short_version);
  if (it.minimum_system_version) simple(out, "sparkle:minimumSystemVersion", *it.minimum_system_version);
  if (it.channel == model::Channel::beta) simple(out, "sparkle:channel", "beta");
  if (it.channel == model::Channel::alpha) simple(out, "sparkle:channel", "alpha");
  out += "            <description><![CDATA[";
  // A "]]>" in the notes would end the section early: split it across two.
  std::string_view notes = it.notes;
  for (size_t at; (at = notes.find("]]>")) != std::string_view::npos; notes.remove_prefix(at + 3)) {
    out.append(notes.substr(0, at));
    out += "]]]]><![CDATA[>";
  }
  out.append(notes);
  out += "]]></description>\n";
  fmt::format_to(std::back_inserter(out),
                 "            <enclosure url=\"{}\" length=\"{}\" type=\"application/octet-stream\" "
                 "sparkle:edSignature=\"{}\"/>\n",
                 esc(it.url), it.length, esc(it.signature));
  out += "        </item>\n";
}

// Unsigned decimal with an optional "+"; anything else, or more than 64 bits, is 0.
uint64_t parse_length(std::string_view text) {
  std::string_view v = trim(text);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return 0;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

struct Reading {
  AppcastItem item;
  size_t begin = 0;  // offset of the '<' of the item's start tag
  size_t depth = 0;  // open elements around the item
  size_t end = 0;
  std::vector<std::string_view> own_ns;  // namespace attributes the item's tag declares itself
};

Status read_enclosure(xml::PullReader& reader, const xml::Event& ev, AppcastItem& item) {
  auto attrs = reader.attributes(ev);
  for (;;) {
    auto a = attrs.next();
    if (!a) return std::unexpected(msg(fmt::format("bad appcast attribute: {}", a.error())));
    if (!*a) return ok();
    auto value = xml::unescape((*a)->raw);
    if (!value) return std::unexpected(msg(fmt::format("bad appcast attribute: {}", value.error())));
    std::string_view name = (*a)->name;
    if (name == "url") item.url = std::move(*value);
    else if (name == "sparkle:edSignature") item.signature = std::move(*value);
    else if (name == "length") item.length = parse_length(*value);
    else if (name == "sparkle:version" && item.version.empty()) item.version = std::move(*value);
    else if (name == "sparkle:shortVersionString" && item.short_version.empty()) item.short_version = std::move(*value);
  }
}

constexpr size_t kMaxCopiedDeclarations = size_t{16} << 20;

// The finished item keeps its exact text, declaring on itself the prefixes
// the rss element declared (except the two of the header and any name the
// item's own tag declares), so it stays readable wherever it is written.
Status finish(std::string_view text, const std::vector<std::pair<std::string, std::string>>& ns, Reading& r,
              std::vector<AppcastItem>& items, size_t& copied) {
  std::string raw(text.substr(r.begin, r.end - r.begin));
  std::string extra;
  for (const auto& [name, value] : ns) {
    if ((name == "xmlns:sparkle" && value == sparkle_ns) || (name == "xmlns:dc" && value == dc_ns)) continue;
    if (std::find(r.own_ns.begin(), r.own_ns.end(), name) != r.own_ns.end()) continue;
    fmt::format_to(std::back_inserter(extra), " {}=\"{}\"", name, esc(value));
  }
  // Every item gets its own copy: a hostile feed with many declarations and
  // many items must not grow into gigabytes.
  copied += extra.size();
  if (copied > kMaxCopiedDeclarations)
    return std::unexpected(msg(fmt::format(
        "the appcast declares too many namespaces on rss to copy into each of its items (over {} MiB)",
        kMaxCopiedDeclarations >> 20)));
  raw.insert(5, extra);
  r.item.raw = std::move(raw);
  items.push_back(std::move(r.item));
  return ok();
}

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string appcast(std::string_view title, std::span<const AppcastItem> items) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  fmt::format_to(std::back_inserter(out), "<rss version=\"2.0\" xmlns:sparkle=\"{}\" xmlns:dc=\"{}\">\n", sparkle_ns,
                 dc_ns);
  out += "    <channel>\n";
  fmt::format_to(std::back_inserter(out), "        <title>{}</title>\n", esc(title));
  for (const auto& it : items) {
    if (it.raw) {
      out += "        ";
      out.append(trim(*it.raw));
      out += '\n';
    } else {
      build_item(out, it);
    }
  }
  out += "    </channel>\n</rss>\n";
  return out;
}

Result<std::vector<AppcastItem>> parse_appcast(std::string_view text) {
  xml::PullReader reader(text);
  std::vector<AppcastItem> items;
  std::vector<std::pair<std::string, std::string>> ns;  // the rss element's namespace declarations
  std::optional<Reading> open;
  std::string buf;
  size_t copied = 0;  // bytes of declarations copied into items
  for (;;) {
    auto next = reader.next();
    if (!next) {
      if (next.error().truncated) return std::unexpected(msg("the appcast ends early (unclosed tags)"));
      return std::unexpected(msg(fmt::format("the appcast is not valid XML: {}", next.error().text)));
    }
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case xml::Kind::StartTag:
        if (ev.name == "rss" && ns.empty()) {
          auto attrs = reader.attributes(ev);
          for (;;) {
            auto a = attrs.next();
            if (!a) continue;  // an unreadable attribute is skipped
            if (!*a) break;
            std::string_view name = (*a)->name;
            if (name == "xmlns" || name.starts_with("xmlns:"))
              ns.emplace_back(std::string(name), xml::unescape((*a)->raw).value_or(std::string()));
          }
        } else if (ev.name == "item") {
          open.emplace();
          open->begin = ev.begin;
          open->depth = reader.open().size() - 1;
          auto attrs = reader.attributes(ev);
          for (auto a = attrs.next(); a && *a; a = attrs.next()) open->own_ns.push_back((*a)->name);
        } else if (ev.name == "enclosure" && open) {
          PL_TRY(read_enclosure(reader, ev, open->item));
        }
        buf.clear();
        break;
      case xml::Kind::EmptyTag:
        if (ev.name == "enclosure" && open) PL_TRY(read_enclosure(reader, ev, open->item));
        break;
      case xml::Kind::Text:
      case xml::Kind::CData:
        buf.append(ev.text);
        break;
      case xml::Kind::CharRef:
        xml::append_utf8(buf, ev.code);
        break;
      case xml::Kind::NamedRef:
        if (ev.name == "lt") buf += '<';
        else if (ev.name == "gt") buf += '>';
        else if (ev.name == "amp") buf += '&';
        else if (ev.name == "quot") buf += '"';
        else if (ev.name == "apos") buf += '\'';
        break;
      case xml::Kind::EndTag: {
        std::string value(trim(buf));
        buf.clear();
        const auto& path = reader.open();
        // An item ends with the end tag of its own start tag, so that its
        // text is always balanced, even when items are nested.
        if (open && ev.name == "item" && path.size() == open->depth) {
          open->end = ev.end;
          PL_TRY(finish(text, ns, *open, items, copied));
          open.reset();
        } else if (open && !path.empty() && path.back() == "item") {
          auto& it = open->item;
          if (ev.name == "sparkle:version") it.version = std::move(value);
          else if (ev.name == "sparkle:shortVersionString") it.short_version = std::move(value);
          else if (ev.name == "sparkle:minimumSystemVersion") it.minimum_system_version = std::move(value);
          else if (ev.name == "sparkle:channel")
            it.channel = value == "beta" ? model::Channel::beta
                         : value == "alpha" ? model::Channel::alpha
                                            : model::Channel::stable;
          else if (ev.name == "pubDate") it.pub_date = std::move(value);
          else if (ev.name == "description") it.notes = std::move(value);
        }
        break;
      }
      case xml::Kind::Comment:
      case xml::Kind::Pi:
      case xml::Kind::Declaration:
      case xml::Kind::DocType:
        break;
      case xml::Kind::End:
        if (!reader.open().empty() || open) return std::unexpected(msg("the appcast ends early (unclosed tags)"));
        return items;
    }
  }
}

}  // namespace pl::appcast
