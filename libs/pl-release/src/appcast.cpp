#include "pl/release/appcast.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/net/xml.hpp"

namespace pl::appcast {

namespace {

// RFC 3339 is written in RFC 2822 form in the offset it was given in; other
// text, and dates that form cannot carry, are written as they are.
std::string date_text(std::string_view pub_date) {
  auto t = dates::parse_rfc3339(pub_date);
  if (!t || t->offset.seconds() != 0 || pub_date.substr(0, 4) < "1900") return std::string(pub_date);
  return dates::rfc2822(*t);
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
uint64_t parse_length(std::string_view value) { return text::read_u64(text::trim_unicode(value)).value_or(0); }

struct Reading {
  AppcastItem item;
  size_t begin = 0;  // offset of the '<' of the item's start tag
  size_t depth = 0;  // open elements around the item
  size_t end = 0;    // offset just past its end tag
  std::vector<std::string_view> own_ns;  // namespace declarations of the item's own tag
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

bool is_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

constexpr size_t kMaxCopiedDeclarations = size_t{16} << 20;

// The namespace declarations of the rss element, as copied into each kept
// item so that it still declares every prefix it may use.
struct Declarations {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string text;  // what an item whose tag declares none of the names gets

  static bool in_header(const std::pair<std::string, std::string>& d) {
    return (d.first == "xmlns:sparkle" && d.second == sparkle_ns) || (d.first == "xmlns:dc" && d.second == dc_ns);
  }
  static void append(std::string& out, const std::pair<std::string, std::string>& d) {
    fmt::format_to(std::back_inserter(out), " {}=\"{}\"", d.first, esc(d.second));
  }
  void add(std::string name, std::string value) {
    pairs.emplace_back(std::move(name), std::move(value));
    if (!in_header(pairs.back())) append(text, pairs.back());
  }
  // `own` (sorted) names the declarations the item's tag makes itself.
  std::string for_item(const std::vector<std::string_view>& own) const {
    if (own.empty()) return text;
    std::string out;
    for (const auto& d : pairs)
      if (!in_header(d) && !std::binary_search(own.begin(), own.end(), std::string_view(d.first))) append(out, d);
    return out;
  }
};

// The finished item keeps its exact text from the '<' of its start tag to
// the end of its end tag, with the declarations inserted after "<item".
Status finish(std::string_view feed, const Declarations& ns, Reading& r, std::vector<AppcastItem>& items,
              size_t& copied) {
  std::sort(r.own_ns.begin(), r.own_ns.end());
  std::string extra = ns.for_item(r.own_ns);
  // Every item gets its own copy: a hostile feed with many declarations and
  // many items must not grow into gigabytes.
  copied += extra.size();
  if (copied > kMaxCopiedDeclarations)
    return std::unexpected(msg(fmt::format(
        "the appcast declares too many namespaces on rss to copy into each of its items (over {} MiB)",
        kMaxCopiedDeclarations >> 20)));
  std::string raw;
  raw.reserve(r.end - r.begin + extra.size());
  raw.append(feed.substr(r.begin, 5));
  raw.append(extra);
  raw.append(feed.substr(r.begin + 5, r.end - r.begin - 5));
  r.item.raw = std::move(raw);
  items.push_back(std::move(r.item));
  return ok();
}

}  // namespace

std::string esc(std::string_view text) { return xml::escape(text, true); }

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
      out.append(text::trim_unicode(*it.raw));
      out += '\n';
    } else {
      build_item(out, it);
    }
  }
  out += "    </channel>\n</rss>\n";
  return out;
}

Result<std::vector<AppcastItem>> parse_appcast(std::string_view feed) {
  xml::PullReader reader(feed);
  std::vector<AppcastItem> items;
  Declarations ns;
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
        if (ev.name == "rss" && ns.pairs.empty()) {
          auto attrs = reader.attributes(ev);
          for (;;) {
            auto a = attrs.next();
            if (!a) continue;  // an unreadable attribute is skipped
            if (!*a) break;
            std::string_view name = (*a)->name;
            if (is_declaration(name)) ns.add(std::string(name), xml::unescape((*a)->raw).value_or(std::string()));
          }
        } else if (ev.name == "item") {
          open.emplace();
          open->begin = ev.begin;
          open->depth = reader.open().size() - 1;
          auto attrs = reader.attributes(ev);
          for (auto a = attrs.next(); a && *a; a = attrs.next())
            if (is_declaration((*a)->name)) open->own_ns.push_back((*a)->name);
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
        text::append_utf8(buf, ev.code);
        break;
      case xml::Kind::NamedRef:
        if (auto c = xml::predefined(ev.name)) buf += *c;  // any other name is dropped
        break;
      case xml::Kind::EndTag: {
        std::string value(text::trim_unicode(buf));
        buf.clear();
        const auto& path = reader.open();
        // An item ends with the end tag of its own start tag, so that its
        // text is always balanced, even when items are nested.
        if (open && ev.name == "item" && path.size() == open->depth) {
          open->end = ev.end;
          PL_TRY(finish(feed, ns, *open, items, copied));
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
