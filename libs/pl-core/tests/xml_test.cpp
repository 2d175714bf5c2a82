/*
 * Runs the XML pull reader over small documents and compares its events, byte offsets and exact
 * error texts with expected values. Two helpers flatten results into strings: events follows
 * next() to the end or the first error, and attrs reads the attribute list of a single tag, which
 * is parsed only when asked for. The last tests cover unescape and escape, which work on plain
 * text without a reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/net/xml.hpp"

namespace {

using pl::xml::Kind;

// Each event as "<kind>:<its exact source slice>", then "end" or "error: ...".
std::vector<std::string> events(std::string_view text) {
  // Indexed by the number of the event's Kind, so the order here must follow the enum; a kind
  // added in the middle would shift the names after it.
  static const char* const names[] = {"start", "empty", "endtag", "text", "cdata", "charref",
                                      "ref",   "comment", "pi", "decl", "doctype", "end"};
  std::vector<std::string> out;
  pl::xml::PullReader r(text);
  for (;;) {
    auto ev = r.next();
    if (!ev) {
      // The truncated flag separates text that merely stops too early from text that is wrong
      // whatever follows.
      out.push_back((ev.error().truncated ? "truncated: " : "error: ") + ev.error().text);
      return out;
    }
    if (ev->kind == Kind::End) {
      // Elements left open are no error for the reader: "<a><b>" reaches End normally, and only
      // open() shows that end tags are missing.
      out.push_back(r.open().empty() ? "end" : "end open");
      return out;
    }
    out.push_back(std::string(names[static_cast<int>(ev->kind)]) + ":" +
                  std::string(text.substr(ev->begin, ev->end - ev->begin)));
  }
}

TEST(XmlReader, EventsCarryExactSourceSlices) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY x \"a>b\"><!-- ] > -->]>"
      "<rss a='1' b=\"x>y\"><i/><p:t>a&amp;&#x41;&nbsp;<![CDATA[<b>]]></p:t><!--c--><?pi x?></rss >";
  // Joined together, the slices give back the whole document, so no byte is lost or reported
  // twice. The ">" in the quoted entity value and the "]" in the comment do not close the document
  // type, and &nbsp; passes as a reference without being resolved.
  std::vector<std::string> want = {
      "decl:<?xml version=\"1.0\"?>",
      "text:\n",
      "doctype:<!DOCTYPE rss [<!ENTITY x \"a>b\"><!-- ] > -->]>",
      "start:<rss a='1' b=\"x>y\">",
      "empty:<i/>",
      "start:<p:t>",
      "text:a",
      "ref:&amp;",
      "charref:&#x41;",
      "ref:&nbsp;",
      "cdata:<![CDATA[<b>]]>",
      "endtag:</p:t>",
      "comment:<!--c-->",
      "pi:<?pi x?>",
      "endtag:</rss >",
      "end",
  };
  EXPECT_EQ(events(doc), want);
}

TEST(XmlReader, FieldsOfEvents) {
  std::string doc = "\xEF\xBB\xBF<a x=\"1\" ><![CDATA[q]]>&#233;&lt;</a>";
  pl::xml::PullReader r(doc);
  auto start = r.next();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->begin, 3u);  // offsets count the byte order mark
  EXPECT_EQ(start->name, "a");
  // A start tag's text is everything between the name and the closing ">", spaces included, which
  // the attribute list later reads.
  EXPECT_EQ(start->text, " x=\"1\" ");
  EXPECT_EQ(r.open(), std::vector<std::string_view>{"a"});
  EXPECT_EQ(r.next()->text, "q");
  EXPECT_EQ(r.next()->code, U'é');
  EXPECT_EQ(r.next()->name, "lt");
  auto end = r.next();
  EXPECT_EQ(end->kind, Kind::EndTag);
  EXPECT_TRUE(r.open().empty());
  EXPECT_EQ(r.next()->kind, Kind::End);
  // End can be asked for again and stays End.
  EXPECT_EQ(r.next()->kind, Kind::End);
}

TEST(XmlReader, ErrorsAndTruncation) {
  struct Case {
    std::string text;
    std::string last;
  };
  // Whether more text could still complete the markup decides the prefix: "<a><![CD" may yet
  // become a CDATA section and is truncated, while "<!ELEMENT a>" is an error. Likewise "&am" at
  // the end is truncated, but "&amp" followed by "<" is an error. A character cut short counts as
  // invalid UTF-8, not as truncation.
  const Case cases[] = {
      {"<rss><channel></rss>", "error: end tag `</rss>` does not match `<channel>` at byte 14"},
      {"<a></a></b>", "error: end tag `</b>` at byte 7 has no start tag"},
      {"<a>\xff</a>", "error: invalid UTF-8 at byte 3"},
      {"<a>\xed\xa0\x80</a>", "error: invalid UTF-8 at byte 3"},  // a surrogate
      {"<a>\xc0\xaf</a>", "error: invalid UTF-8 at byte 3"},      // overlong
      {"<a>\xe2\x82", "error: invalid UTF-8 at byte 3"},          // cut short
      {"<a>\xef\xbf\xbd\xf0\x9f\x98\x80</a>", "end"},       // U+FFFD and an emoji are fine
      {"<a>&#0;</a>", "error: character reference `&#0;` at byte 3 is not an XML character"},
      {"<a>&#x110000;</a>", "error: character reference `&#x110000;` at byte 3 is not an XML character"},
      {"<a>&#99999999999999999999;</a>",
       "error: character reference `&#99999999999999999999;` at byte 3 is not an XML character"},
      {"<a>&#;</a>", "error: `&` at byte 3 is not followed by a name and `;`"},
      {"<a>a & b</a>", "error: `&` at byte 5 is not followed by a name and `;`"},
      {"<a>&amp</a>", "error: `&` at byte 3 is not followed by a name and `;`"},
      {"<1a/>", "error: `<` at byte 0 does not start a tag"},
      {"< a/>", "error: `<` at byte 0 does not start a tag"},
      {"<a#/>", "error: unexpected `#` after the tag name `a` at byte 0"},
      {"<a/ >", "error: unexpected `/` in the tag `a` at byte 0"},
      {"<a b=\"1\" <c>", "error: `<` inside the tag `a` that starts at byte 0"},
      {"<a></a x>", "error: unexpected `x` in the end tag at byte 3"},
      {"<a></ a>", "error: `</` at byte 3 is not followed by a name"},
      {"<!ELEMENT a>", "error: `<!` at byte 0 starts no comment, CDATA section or document type"},
      {"<? x?>", "error: bad processing instruction target at byte 0"},
      {"<rss><channel><ti", "truncated: the text ends inside the tag that starts at byte 14"},
      {"<a b=\"x>", "truncated: the text ends inside the tag that starts at byte 0"},
      {"<a></a", "truncated: the text ends inside the end tag that starts at byte 3"},
      {"<a><!-- x", "truncated: the text ends inside the comment that starts at byte 3"},
      {"<a><![CDATA[x]]", "truncated: the text ends inside the CDATA section that starts at byte 3"},
      {"<a><![CD", "truncated: the text ends inside the markup that starts at byte 3"},
      {"<a>&am", "truncated: the text ends inside the reference at byte 3"},
      {"<", "truncated: the text ends inside the tag that starts at byte 0"},
      {"<a><b>", "end open"},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.text).back(), c.last) << c.text;
}

TEST(XmlReader, AnErrorRepeats) {
  pl::xml::PullReader r("</x>");
  auto first = r.next();
  ASSERT_FALSE(first);
  // The reader does not move past an error, so a caller that loops on next() has to stop there, as
  // events does.
  EXPECT_EQ(r.next().error().text, first.error().text);
}

TEST(XmlReader, DeepNestingNeedsNoStack) {
  std::string doc;
  const int depth = 200'000;
  for (int i = 0; i < depth; ++i) doc += "<a>";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  pl::xml::PullReader r(doc);
  size_t count = 0;
  // The loop also stops on an error, which would leave the count below the expected 400,000, one
  // start and one end tag for each level.
  for (auto ev = r.next(); ev && ev->kind != Kind::End; ev = r.next()) ++count;
  EXPECT_EQ(count, 2u * depth);
  EXPECT_TRUE(r.open().empty());
}

// Attributes as "name=raw" lines, or "error: ..." where the list fails.
std::vector<std::string> attrs(std::string_view tag) {
  pl::xml::PullReader r(tag);
  auto ev = r.next();
  EXPECT_TRUE(ev) << tag;
  std::vector<std::string> out;
  auto list = r.attributes(*ev);
  for (;;) {
    auto a = list.next();
    if (!a) {
      out.push_back("error: " + a.error());
      // Unlike the reader, the list can go on after an error: a repeated attribute is reported and
      // the next one still comes. The loop ends only when next() succeeds with an empty optional.
      continue;
    }
    if (!*a) return out;
    out.push_back(std::string((*a)->name) + "=" + std::string((*a)->raw));
  }
}

TEST(XmlReader, AttributesOnDemand) {
  struct Case {
    std::string tag;
    std::vector<std::string> want;
  };
  // In the case with no space between attributes, the error replaces a="1" itself, so a value is
  // handed out only once what follows it has been checked.
  const Case cases[] = {
      {"<e/>", {}},
      {"<e\n  b = 'x\"y'\tc=\"1\"/>", {"b=x\"y", "c=1"}},
      {"<e a=\"1\" a='2' b=\"3\"/>", {"a=1", "error: attribute `a` is repeated at byte 9", "b=3"}},
      {"<e a=\"1\"b=\"2\">", {"error: no space before byte 8 in the attribute list"}},
      {"<e a>", {"error: attribute `a` at byte 3 has no value"}},
      {"<e a=1>", {"error: the value of attribute `a` at byte 3 is not quoted"}},
      {"<e 1=\"x\">", {"error: bad attribute name at byte 3"}},
      {"<e a=\"<\">", {"error: `<` in the value of attribute `a` at byte 3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(attrs(c.tag), c.want) << c.tag;
}

TEST(XmlReader, ManyRepeatedAttributesStayFast) {
  std::string tag = "<e";
  // The second 25,000 names repeat the first, giving 25,000 values and 25,000 errors. Comparing
  // each name with the earlier ones in turn would take hundreds of millions of comparisons.
  for (int i = 0; i < 50'000; ++i) tag += " a" + std::to_string(i % 25'000) + "=\"\"";
  tag += "/>";
  auto out = attrs(tag);
  EXPECT_EQ(out.size(), 50'000u);
  // The last attribute and the tag's end, a24999=""/>, are 11 bytes long, so the size less 11 is
  // where the repeated name starts.
  EXPECT_EQ(out.back(), "error: attribute `a24999` is repeated at byte " + std::to_string(tag.size() - 11));
}

TEST(XmlReader, Unescape) {
  struct Case {
    std::string raw;
    std::string want;  // "!" + error for failures
  };
  // Here an unknown name such as &nbsp; fails, though the reader lets it through, and the messages
  // carry no byte offset.
  const Case cases[] = {
      {"a&lt;b&gt;&amp;&quot;&apos;", "a<b>&\"'"},
      {"&#65;&#x1F600;", "A\xF0\x9F\x98\x80"},
      {"&nbsp;", "!unknown reference `&nbsp;`"},
      {"a & b", "!`&` is not followed by a name and `;`"},
      {"&#xD800;", "!character reference `&#xD800;` is not an XML character"},
      {"tail&", "!`&` is not followed by a name and `;`"},
  };
  for (const auto& c : cases) {
    auto got = pl::xml::unescape(c.raw);
    EXPECT_EQ(got ? *got : "!" + got.error(), c.want) << c.raw;
  }
}

TEST(XmlReader, EscapeRoundTrips) {
  const std::string text = "a<b>&\"c\"'d";
  EXPECT_EQ(pl::xml::escape(text), "a&lt;b&gt;&amp;\"c\"'d");
  // The flag adds only the double quote; the apostrophe stays as it is, so the result fits a value
  // in double quotes but not one in single quotes.
  EXPECT_EQ(pl::xml::escape(text, true), "a&lt;b&gt;&amp;&quot;c&quot;'d");
  for (bool quotes : {false, true}) EXPECT_EQ(pl::xml::unescape(pl::xml::escape(text, quotes)).value(), text);
}

}  // namespace
