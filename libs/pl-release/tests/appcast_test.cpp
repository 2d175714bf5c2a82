/*
 * Pins down how Sparkle appcast feeds are written and read back, mostly by comparing exact text.
 * The writing tests start from one demo item, change a few fields and compare either the whole
 * document or the lines of its item. The reading tests parse a shared fixture or small inline
 * feeds and check fields, raw item text and error messages. Both directions meet in the round
 * trip, where parsed items carry their original text in raw and have to come out of the renderer
 * unchanged. The last tests cover the JSON form of an item.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/appcast.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::appcast::AppcastItem;
using pl::model::Channel;

// Start of each expected document, up to the point where the title follows. The two namespaces
// declared here are the ones that kept items can rely on, so the parser does not copy them into
// raw; see NamespaceDeclarations.
const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "    <channel>\n";
const std::string kFooter = "    </channel>\n</rss>\n";

// Leaves channel, minimum_system_version and raw at their defaults. Several tests depend on that:
// the default channel is stable, and the item is rendered from its fields because raw is unset.
AppcastItem demo_item() {
  AppcastItem it;
  it.version = "100";
  it.short_version = "1.2.0";
  it.url = "https://dl.example/Demo-1.2.0.dmg";
  it.signature = "SIG==";
  it.notes = "<p>Fixes</p>";
  it.pub_date = "2024-05-01T10:00:00Z";
  it.length = 123;
  return it;
}

// A stable item gets no channel element, and an unset minimum version gets no element either. The
// title is escaped, while the notes keep their markup because they go into CDATA.
TEST(Appcast, RendersOneItem) {
  std::vector<AppcastItem> items{demo_item()};
  EXPECT_EQ(pl::appcast::appcast("Demo & Co", items),
            kHeader +
                "        <title>Demo &amp; Co</title>\n"
                "        <item>\n"
                "            <title>1.2.0</title>\n"
                "            <pubDate>Wed, 01 May 2024 10:00:00 +0000</pubDate>\n"
                "            <sparkle:version>100</sparkle:version>\n"
                "            <sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>\n"
                "            <description><![CDATA[<p>Fixes</p>]]></description>\n"
                "            <enclosure url=\"https://dl.example/Demo-1.2.0.dmg\" length=\"123\" "
                "type=\"application/octet-stream\" sparkle:edSignature=\"SIG==\"/>\n"
                "        </item>\n" +
                kFooter);
}

// Apostrophes stay as they are, which is fine inside double-quoted attributes. Escaping is not
// idempotent: "&amp;" becomes "&amp;amp;", so callers must pass plain text, and pass it once.
TEST(Appcast, EmptyListAndTitleEscaping) {
  EXPECT_EQ(pl::appcast::appcast("A&B \"q\" <x> it's", {}),
            kHeader + "        <title>A&amp;B &quot;q&quot; &lt;x&gt; it's</title>\n" + kFooter);
  EXPECT_EQ(pl::appcast::esc("&amp;<>\"'"), "&amp;amp;&lt;&gt;&quot;'");
}

// The lines of a built item between "<item>" and "</item>", as the renderer writes them.
std::vector<std::string> item_lines(const AppcastItem& it) {
  std::string doc = pl::appcast::appcast("T", std::vector<AppcastItem>{it});
  std::vector<std::string> lines;
  // 15 is the length of the searched line: eight spaces, "<item>" and the newline. The search
  // relies on the renderer's exact indentation.
  size_t begin = doc.find("        <item>\n") + 15;
  size_t end = doc.find("        </item>\n");
  for (size_t at = begin; at < end;) {
    size_t nl = doc.find('\n', at);
    // Drops the 12 spaces before each child element. This works only while every element takes one
    // line, so notes or titles containing newlines do not suit this helper.
    lines.push_back(doc.substr(at + 12, nl - at - 12));
    at = nl + 1;
  }
  return lines;
}

TEST(Appcast, OptionalElementsChannelsAndNotes) {
  auto it = demo_item();
  it.minimum_system_version = "12.0";
  it.channel = Channel::beta;
  // "]]>" would end the CDATA section early, so the renderer splits it: "]]" closes one section
  // and ">" opens the next. Two occurrences here check that the replacement does not stop after
  // the first.
  it.notes = "a]]>b]]>";
  it.url = "https://x/?a=1&b=\"2\"";
  // An empty signature still writes the edSignature attribute, with an empty value.
  it.signature = "";
  EXPECT_EQ(item_lines(it), (std::vector<std::string>{
                                "<title>1.2.0</title>",
                                "<pubDate>Wed, 01 May 2024 10:00:00 +0000</pubDate>",
                                "<sparkle:version>100</sparkle:version>",
                                "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>",
                                "<sparkle:minimumSystemVersion>12.0</sparkle:minimumSystemVersion>",
                                "<sparkle:channel>beta</sparkle:channel>",
                                "<description><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></description>",
                                "<enclosure url=\"https://x/?a=1&amp;b=&quot;2&quot;\" length=\"123\" "
                                "type=\"application/octet-stream\" sparkle:edSignature=\"\"/>",
                            }));
  it.channel = Channel::alpha;
  it.notes = "";
  auto lines = item_lines(it);
  EXPECT_EQ(lines[5], "<sparkle:channel>alpha</sparkle:channel>");
  EXPECT_EQ(lines[6], "<description><![CDATA[]]></description>");
}

// A valid timestamp is reformatted in its own offset and not converted to UTC: 12:00 at +02:00
// stays 12:00 +0200, and fractions of a second are dropped. What cannot be converted, such as 30
// February, the 1899 date or a date already in feed form, is written as given but escaped.
TEST(Appcast, PubDateForms) {
  struct Case {
    std::string given;
    std::string written;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00+02:00", "Wed, 01 May 2024 12:00:00 +0200"},
      {"2024-02-29T23:59:59.123-09:30", "Thu, 29 Feb 2024 23:59:59 -0930"},
      {"2024-05-01T10:00:00z", "Wed, 01 May 2024 10:00:00 +0000"},
      {"1899-12-31T10:00:00Z", "1899-12-31T10:00:00Z"},
      {"2024-02-30T10:00:00Z", "2024-02-30T10:00:00Z"},
      {"Wed, 01 May 2024 10:00:00 GMT", "Wed, 01 May 2024 10:00:00 GMT"},
      {"<soon> & later", "&lt;soon&gt; &amp; later"},
  };
  for (const auto& c : cases) {
    auto it = demo_item();
    it.pub_date = c.given;
    EXPECT_EQ(item_lines(it)[1], "<pubDate>" + c.written + "</pubDate>") << c.given;
  }
}

// When raw is set it replaces the whole item, so none of the demo fields appear. Only the outer
// whitespace is trimmed and the first line indented; the inner lines keep their own spacing.
TEST(Appcast, RawItemsAreWrittenTrimmed) {
  auto it = demo_item();
  it.raw = "\n  <item>\n    <title>old</title>\n  </item>  \n";
  EXPECT_EQ(pl::appcast::appcast("T", std::vector<AppcastItem>{it}),
            kHeader + "        <title>T</title>\n" + "        <item>\n    <title>old</title>\n  </item>\n" + kFooter);
}

// The first item mixes a commented-out version, padded values, both quote styles and character
// references. The second sets enclosure attributes against elements, and the third has almost
// nothing. The rss tag also declares a content namespace that the renderer's header lacks, which
// forces the parser to copy it into each item. BadInput cuts this text at "</rss>" and "S&#x2B;",
// so keep both when editing.
const std::string kFixture = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE rss>
<rss xmlns:content="http://purl.org/rss/1.0/modules/content/" version="2.0"
     xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>Demo</title>
    <item>
      <title>2.0</title>
      <!-- a comment <sparkle:version>bad</sparkle:version> -->
      <sparkle:version> 200 </sparkle:version>
      <sparkle:shortVersionString>2.0</sparkle:shortVersionString>
      <sparkle:channel>Beta</sparkle:channel>
      <pubDate>Wed, 01 May 2024 10:00:00 +0000</pubDate>
      <description><![CDATA[<ul><li>New &amp; shiny</li></ul>]]></description>
      <enclosure type='application/octet-stream' length=' 42 '
                 sparkle:edSignature="S&#x2B;g=" url='https://dl.example/a.dmg?x=1&amp;y=2'/>
      <content:encoded>ignored</content:encoded>
    </item>
    <item><title>1.0</title>
      <sparkle:minimumSystemVersion></sparkle:minimumSystemVersion>
      <sparkle:channel>alpha</sparkle:channel>
      <description>Fixed&nbsp;it <b>bold</b> tail &lt;3</description>
      <enclosure sparkle:version="90" sparkle:shortVersionString="0.9" length="-5"></enclosure>
      <sparkle:version>100</sparkle:version>
    </item>
    <item><sparkle:version>1</sparkle:version></item>
  </channel>
</rss>
)";

TEST(Appcast, ParsesFixture) {
  auto items = pl::appcast::parse_appcast(kFixture);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 3u);
  const auto& a = (*items)[0];
  // Surrounding spaces are trimmed, and the version inside the XML comment is not picked up.
  EXPECT_EQ(a.version, "200");
  EXPECT_EQ(a.short_version, "2.0");
  EXPECT_EQ(a.channel, Channel::stable);  // "Beta" is not "beta"
  EXPECT_EQ(a.pub_date, "Wed, 01 May 2024 10:00:00 +0000");
  // CDATA is taken literally, so "&amp;" survives in the notes, whereas the same reference in the
  // url attribute below is decoded to "&".
  EXPECT_EQ(a.notes, "<ul><li>New &amp; shiny</li></ul>");
  EXPECT_EQ(a.url, "https://dl.example/a.dmg?x=1&y=2");
  EXPECT_EQ(a.signature, "S+g=");
  EXPECT_EQ(a.length, 42u);
  EXPECT_EQ(a.minimum_system_version, std::nullopt);
  const auto& b = (*items)[1];
  EXPECT_EQ(b.version, "100");       // the element wins over the enclosure attribute
  EXPECT_EQ(b.short_version, "0.9");  // no element: the attribute stands
  // An element that is present but empty reads as an empty string, distinct from the nullopt of
  // the first item, which has no such element.
  EXPECT_EQ(b.minimum_system_version, "");
  EXPECT_EQ(b.channel, Channel::alpha);
  EXPECT_EQ(b.notes, "tail <3");  // only the text after the last inner element
  EXPECT_EQ(b.length, 0u);
  const auto& c = (*items)[2];
  EXPECT_EQ(c.url, "");
  EXPECT_EQ(c.signature, "");
  EXPECT_EQ(c.length, 0u);
  // The content declaration is added even though this item does not use the prefix. The parser
  // copies what rss declares and does not look for uses.
  EXPECT_EQ(c.raw, "<item xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
                   "<sparkle:version>1</sparkle:version></item>");
}

// Publishing a new release rewrites the feed, so items already in it must not change apart from
// the added namespace declaration.
TEST(Appcast, RoundTripKeepsOldItemsByteForByte) {
  auto items = pl::appcast::parse_appcast(kFixture);
  ASSERT_TRUE(items);
  std::string out = pl::appcast::appcast("Demo", *items);
  const std::string ns = " xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"";
  for (size_t from = kFixture.find("<item"); from != std::string::npos; from = kFixture.find("<item", from + 1)) {
    // 7 is the length of "</item>", so the slice includes the end tag.
    size_t to = kFixture.find("</item>", from) + 7;
    std::string old = kFixture.substr(from, to - from);
    // Position 5 is just behind "<item", where the parser puts the copied declaration. insert
    // changes old itself, so a failure prints the expected text and not the fixture's.
    EXPECT_NE(out.find("\n        " + old.insert(5, ns) + "\n"), std::string::npos) << old;
  }
  // A second pass finds no extra declaration on the new rss tag and keeps the items as they are.
  auto again = pl::appcast::parse_appcast(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(pl::appcast::appcast("Demo", *again), out);
}

TEST(Appcast, NamespaceDeclarations) {
  // item_tag is only the start tag; the helper adds the end tag. If there is not exactly one item
  // it returns "?", so the comparison fails instead of reading a missing item.
  auto raw_of = [](std::string rss_attrs, std::string item_tag) {
    auto items = pl::appcast::parse_appcast("<rss " + rss_attrs + "><channel>" + item_tag + "</item></channel></rss>");
    EXPECT_TRUE(items) << rss_attrs;
    return items && items->size() == 1 ? *(*items)[0].raw : std::string("?");
  };
  // The header pair counts only with its exact URI; the default namespace is kept too.
  EXPECT_EQ(raw_of("xmlns:sparkle=\"urn:other\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", "<item>"),
            "<item xmlns:sparkle=\"urn:other\"></item>");
  // An unknown reference in a declaration leaves that value empty and does not fail the parse,
  // unlike one in an enclosure attribute (see BadInput). "&amp;" is still escaped in the copy.
  EXPECT_EQ(raw_of("xmlns=\"urn:a&amp;b\" xmlns:x=\"&bogus;\"", "<item>"),
            "<item xmlns=\"urn:a&amp;b\" xmlns:x=\"\"></item>");
  // An unreadable rss attribute is skipped; the declarations after it still count.
  EXPECT_EQ(raw_of("xmlns:a=\"1\" xmlns:a=\"2\" xmlns:b=\"3\"", "<item>"),
            "<item xmlns:a=\"1\" xmlns:b=\"3\"></item>");
  // A name the item declares itself is not declared twice.
  EXPECT_EQ(raw_of("xmlns:c=\"urn:c\" xmlns:d=\"urn:d\"", "<item xmlns:c=\"urn:mine\">"),
            "<item xmlns:d=\"urn:d\" xmlns:c=\"urn:mine\"></item>");
}

// Whitespace around the number and one leading plus are accepted. Anything else counts as 0 and
// does not reject the feed. That includes overflow: 18446744073709551615 is the largest 64-bit
// value, and one more gives 0, not a clamped maximum.
TEST(Appcast, EnclosureLength) {
  struct Case {
    std::string value;
    uint64_t length;
  };
  const Case cases[] = {{"42", 42},   {" 42\t", 42},  {"+7", 7},
                        {"+", 0},     {"-5", 0},      {"12ab", 0},
                        {"ab", 0},    {"", 0},        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", 0},  {"+-1", 0}, {"1 2", 0}};
  for (const auto& c : cases) {
    // The item sits directly under rss, without a channel, and is still read.
    auto items = pl::appcast::parse_appcast("<rss><item><enclosure length=\"" + c.value + "\"/></item></rss>");
    ASSERT_TRUE(items) << c.value;
    EXPECT_EQ((*items)[0].length, c.length) << c.value;
  }
}

TEST(Appcast, NestedItemsAndEmptyFeeds) {
  auto items = pl::appcast::parse_appcast(
      "<rss><channel><item><title>outer</title><item><sparkle:version>2</sparkle:version></item>"
      "<sparkle:version>1</sparkle:version></item></channel></rss>");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // The inner item replaced the outer one and ends with its own end tag, so
  // its text stays balanced; the outer one is dropped unfinished.
  EXPECT_EQ((*items)[0].version, "2");
  EXPECT_EQ((*items)[0].raw, "<item><sparkle:version>2</sparkle:version></item>");
  auto none = pl::appcast::parse_appcast("<?xml version=\"1.0\"?><rss><channel/></rss>");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Empty text counts as a feed without items, not as one that ends early.
  auto blank = pl::appcast::parse_appcast("");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
}

// Messages are compared in full, positions included. Byte offsets count from 0 at the start of the
// document: "<rss><channel>" is 14 bytes long, so the wrong end tag is reported at byte 14. The
// three cut fixtures share one message, even where the cut falls inside a character reference.
TEST(Appcast, BadInput) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {kFixture.substr(0, kFixture.size() / 2), "the appcast ends early (unclosed tags)"},
      {kFixture.substr(0, kFixture.find("</rss>")), "the appcast ends early (unclosed tags)"},
      {kFixture.substr(0, kFixture.find("S&#x2B;") + 3), "the appcast ends early (unclosed tags)"},
      {"<rss><channel></rss>",
       "the appcast is not valid XML: end tag `</rss>` does not match `<channel>` at byte 14"},
      {"<rss>\xfe</rss>", "the appcast is not valid XML: invalid UTF-8 at byte 5"},
      {"<rss>&#1;</rss>", "the appcast is not valid XML: character reference `&#1;` at byte 5 is not an XML character"},
      {"<rss><item><enclosure url=\"a\" url=\"b\"/></item></rss>",
       "bad appcast attribute: attribute `url` is repeated at byte 30"},
      {"<rss><item><enclosure url=\"&nbsp;\"/></item></rss>", "bad appcast attribute: unknown reference `&nbsp;`"},
      {"<rss><item><enclosure url></enclosure></item></rss>",
       "bad appcast attribute: attribute `url` at byte 22 has no value"},
  };
  for (const auto& c : cases) {
    auto got = pl::appcast::parse_appcast(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().display(), c.error) << c.text;
  }
  // Declarations copied into every item are bounded.
  std::string rss = "<rss";
  // The 300 declarations come to 17180 bytes. Copied into 1000 items that is 17180000, just above
  // the limit of 16 MiB (16777216). Shorter names or fewer items would slip under it and the test
  // would no longer hit the error.
  for (int i = 0; i < 300; ++i) rss += fmt::format(" xmlns:n{}=\"urn:example:a-fairly-long-namespace-name:{}\"", i, i);
  rss += "><channel>";
  for (int i = 0; i < 1000; ++i) rss += "<item></item>";
  auto many = pl::appcast::parse_appcast(rss + "</channel></rss>");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().display(),
            "the appcast declares too many namespaces on rss to copy into each of its items (over 16 MiB)");
  // Attributes of enclosures outside items are never read.
  EXPECT_TRUE(pl::appcast::parse_appcast("<rss><enclosure url=\"a\" url=\"b\"/></rss>"));
}

// The key order is part of the expected text, and unset optionals are written as null, not left
// out. pub_date keeps its original form here; only the feed renderer converts it.
TEST(Appcast, JsonFormFollowsTheFieldOrder) {
  auto it = demo_item();
  it.channel = Channel::beta;
  EXPECT_EQ(pl::json::to_compact(it),
            "{\"version\":\"100\",\"short_version\":\"1.2.0\",\"url\":\"https://dl.example/Demo-1.2.0.dmg\","
            "\"signature\":\"SIG==\",\"notes\":\"<p>Fixes</p>\",\"pub_date\":\"2024-05-01T10:00:00Z\","
            "\"minimum_system_version\":null,\"raw\":null,\"length\":123,\"channel\":\"beta\"}");
  auto back = pl::json::from_text<AppcastItem>(pl::json::to_compact(it));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, it);
}

// minimum_system_version and raw are missing from this text and must read as unset. Equality with
// the demo item also confirms that its default channel is stable.
TEST(Appcast, ItemsReadWithoutTheOptionalKeys) {
  auto items = pl::json::from_text<std::vector<AppcastItem>>(
      R"([{"version":"100","short_version":"1.2.0","url":"https://dl.example/Demo-1.2.0.dmg",)"
      R"("signature":"SIG==","notes":"<p>Fixes</p>","pub_date":"2024-05-01T10:00:00Z",)"
      R"("length":123,"channel":"stable"}])");
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(*items, std::vector<AppcastItem>{demo_item()});
}

}  // namespace
