#include "pl/ai/fallback.hpp"

#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include <fmt/format.h>

#include "pl/json/json.hpp"

namespace {

namespace fallback = pl::ai::fallback;
namespace json = pl::json;
using pl::ai::ProviderKind;
using pl::ai::StoreCopy;
using Strings = std::vector<std::string>;

TEST(Fallback, Plain) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"See [the docs](https://x) for **bold** and `code` *i*", "See the docs for bold and code *i*"},
      {"[a](b) and [c](d).", "a and c."},
      {"an [open bracket only", "an [open bracket only"},
      {"a [x] (y) b", "a [x] (y) b"},
      {"[a](b no close", "[a](b no close"},
      {"[a](b) then [c](d", "a then [c](d"},
      {"__u__ _i_ ***x***", "u _i_ *x*"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fallback::plain(in), want) << in;
}

constexpr std::string_view kReadme = R"(# Lark
[![CI](https://x/badge.svg)](https://x)
![shot](s.png)
<p align="center">logo</p>

Lark **ships** your apps.
  It is [fast](https://f).

## Installation
Run `brew install lark`.

- skipped item

## Features
- One command
* Two `commands`
-
```bash
make all

# not a heading
```
| a | b |
|---|---|

## BUILDING from source
cargo build

## Licence
MIT

## Usage
Type lark.
~~~
x
~~~
Done.
)";

TEST(Fallback, ReadmeParagraphs) {
  EXPECT_EQ(fallback::readme_paragraphs(kReadme),
            (Strings{"Lark ships your apps. It is fast.", "\u2022 One command", "\u2022 Two commands", "-",
                     "Type lark.", "Done."}));
  EXPECT_EQ(fallback::readme_paragraphs("Intro\r\nline two\r\n\r\nNext"), (Strings{"Intro line two", "Next"}));
  EXPECT_EQ(fallback::readme_paragraphs(""), Strings{});
  EXPECT_EQ(fallback::readme_paragraphs(" \n\n```\nonly code"), Strings{});
}

TEST(Fallback, ReadmeSectionsSkippedByHeading) {
  const std::vector<std::pair<std::string_view, bool>> headings = {
      {"# Install", true},        {"## TESTING", true},      {"### Developer notes", true},
      {"## Contributing", true},  {"## License", true},      {"## Licence", true},
      {"## Setup guide", true},   {"## Requirements", true}, {"##Building", true},
      {"## Features", false},     {"#", false},              {"## Über Lark", false},
  };
  for (const auto& [heading, skipped] : headings) {
    const std::string readme = "Intro.\n" + std::string(heading) + "\nBody.\n# Next\nAfter.";
    const Strings want = skipped ? Strings{"Intro.", "After."} : Strings{"Intro.", "Body.", "After."};
    EXPECT_EQ(fallback::readme_paragraphs(readme), want) << heading;
  }
}

pl::model::Product product(std::string name, std::optional<std::string> summary) {
  pl::model::Product p;
  p.id = "p";
  p.name = std::move(name);
  p.summary = std::move(summary);
  return p;
}

TEST(Fallback, StoreCopyFromSummaryAndReadme) {
  const StoreCopy c = fallback::store_copy(product("Lark", "Ship apps fast: builds and releases."), kReadme);
  EXPECT_EQ(c.name, "Lark");
  EXPECT_EQ(c.subtitle, "Ship apps fast");
  EXPECT_EQ(c.short_, "Ship apps fast: builds and releases.");
  EXPECT_EQ(c.description,
            "Ship apps fast: builds and releases.\n\nLark ships your apps. It is fast.\n\n\u2022 One command\n\n"
            "\u2022 Two commands\n\n-\n\nType lark.\n\nDone.");
  EXPECT_EQ(c.keywords, "lark,ship,apps,fast,builds,releases");
  EXPECT_EQ(c.provider, ProviderKind::off);
  EXPECT_TRUE(c.fallback);
  EXPECT_FALSE(c.note);
}

TEST(Fallback, StoreCopyLeadAndSubtitle) {
  // Without a usable summary the first paragraph leads and is not repeated.
  const StoreCopy r = fallback::store_copy(product("Lark", "  "), "First one, here.\n\nSecond.");
  EXPECT_EQ(r.subtitle, "First one");
  EXPECT_EQ(r.description, "First one, here.\n\nSecond.");

  const StoreCopy s24 = fallback::store_copy(product("Lark", "Releases for small teams. More."), std::nullopt);
  EXPECT_EQ(s24.subtitle, "Releases for small teams");

  const std::string summary = "Builds signs and ships every app you make in one go. Really.";
  const StoreCopy s45 = fallback::store_copy(product("Lark", summary), std::nullopt);
  EXPECT_EQ(s45.subtitle, summary);
  EXPECT_EQ(fallback::enforce_limits(s45).subtitle, "Builds signs and ships every");

  const StoreCopy bare = fallback::store_copy(product("Portlark Studio with Tools", std::nullopt), std::nullopt);
  EXPECT_EQ(bare.subtitle, "");
  EXPECT_EQ(bare.short_, "");
  EXPECT_EQ(bare.description, "");
  EXPECT_EQ(bare.keywords, "portlark,studio,tools");
}

TEST(Fallback, KeywordsFrom) {
  EXPECT_EQ(fallback::keywords_from("Build-tool for Rust: fast, with déjà vu \u2014 ÉCOLE 2024 année_x build"),
            (Strings{"build", "tool", "rust", "fast", "déjà", "école", "2024", "année", "build"}));
  EXPECT_EQ(fallback::keywords_from("THIS which Which abc"), Strings{});
  EXPECT_EQ(fallback::keywords_from(""), Strings{});
}

TEST(Fallback, ClipKeywords) {
  struct Case {
    std::string_view in;
    size_t max;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"Rust, rust,  cli   tool,x", 100, "Rust,cli tool,x"},
      {"alpha,beta,gamma", 10, "alpha,beta"},
      {"aaaa,bbbbbbb,cc", 8, "aaaa,cc"},
      {"toolongword,ab", 5, "ab"},
      {"Ünïcode,ÜNÏCODE,ééé", 11, "Ünïcode,ééé"},
      {",, ,\t,", 100, ""},
      {"a\u00a0\u00a0b", 100, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(fallback::clip_keywords(c.in, c.max), c.want) << c.in;
}

TEST(Fallback, ClipTextAndLine) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  std::string long_text = std::string(3990, 'a') + " bcd: (efghijk" + std::string(500, 'z');
  const std::vector<Case> cases = {
      {"abc,", 4, "abc,"},
      {"hello world foo", 13, "hello world"},
      {"hello world, foo", 12, "hello world"},
      {"abcdefghij", 5, "abcde"},
      {"ab cdefghijkl", 8, "ab cdefg"},
      {"word ( x", 6, "word"},
      {"ééééé", 3, "ééé"},
      {"", 0, ""},
      {long_text, 4000, std::string(3990, 'a') + " bcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(fallback::clip_text(c.in, c.max), c.want) << c.in.substr(0, 40);
  EXPECT_EQ(fallback::clip_line("  a\n b\t\tc  ", 30), "a b c");
  EXPECT_EQ(fallback::clip_line("one two three", 9), "one two");
}

TEST(Fallback, EnforceLimits) {
  StoreCopy c;
  c.name = "A name that is a good deal longer than thirty";
  c.subtitle = "short\n  one";
  c.short_ = std::string(100, 'x');
  c.description = "\n  Body.  \n";
  c.keywords = "a, A,b";
  c.provider = ProviderKind::groq;
  c.note = "kept";
  const StoreCopy out = fallback::enforce_limits(c);
  EXPECT_EQ(out.name, "A name that is a good deal");
  EXPECT_EQ(out.subtitle, "short one");
  EXPECT_EQ(out.short_, std::string(80, 'x'));
  EXPECT_EQ(out.description, "Body.");
  EXPECT_EQ(out.keywords, "a,b");
  EXPECT_EQ(out.provider, ProviderKind::groq);
  EXPECT_EQ(out.note, "kept");
  EXPECT_EQ(json::to_compact(out),
            R"({"name":"A name that is a good deal","subtitle":"short one","short":")" + std::string(80, 'x') +
                R"(","description":"Body.","keywords":"a,b","provider":"groq","fallback":false,"note":"kept"})");
}

TEST(Fallback, ParseStoreJson) {
  auto fenced = fallback::parse_store_json(
      "Here:\n```json\n{\"name\":\" N \",\"short\":\" S \",\"keywords\":[\"a\",1,\" b \",null]}\n```\nEnjoy");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->name, "N");
  EXPECT_EQ(fenced->short_, "S");
  EXPECT_EQ(fenced->keywords, "a, b ");
  EXPECT_FALSE(fenced->fallback);
  EXPECT_EQ(fenced->provider, ProviderKind::off);

  auto text_keywords = fallback::parse_store_json(R"({"description":"D","keywords":" k1,k2 ","short":5})");
  ASSERT_TRUE(text_keywords);
  EXPECT_EQ(text_keywords->keywords, "k1,k2");
  EXPECT_EQ(text_keywords->short_, "");

  for (std::string_view none : {"no braces", "{not json}", "x } y {", R"({"name":"x"})", R"({"short":" "})", "{"})
    EXPECT_FALSE(fallback::parse_store_json(none)) << none;
}

TEST(Fallback, DiagFromValue) {
  auto d = fallback::Diag::from_value(*json::parse_value(
      R"({"title":" T ","message":" m ","severity":" WARNING ","tool":"tsc","file":" ","line":3,"hint":""})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "T");
  EXPECT_EQ(d->message, "m");
  EXPECT_TRUE(d->warning);
  EXPECT_EQ(d->tool, "tsc");
  EXPECT_FALSE(d->file);
  EXPECT_EQ(d->line, 3u);
  EXPECT_FALSE(d->hint);
  for (std::string_view line : {"-3", "2.5", "1e2", "\"4\""})
    EXPECT_FALSE(fallback::Diag::from_value(*json::parse_value(R"({"title":"t","line":)" + std::string(line) + "}"))->line)
        << line;
  EXPECT_EQ(fallback::Diag::from_value(*json::parse_value(R"({"message":"boom","title":""})"))->title, "boom");
  EXPECT_FALSE(fallback::Diag::from_value(*json::parse_value(R"({"title":" ","severity":"error"})")));
  EXPECT_FALSE(fallback::Diag::from_value(*json::parse_value("5")));
}

std::string diags(int errors, int warnings) {
  std::string out = "[";
  for (int i = 1; i <= errors; ++i) out += (out.size() > 1 ? "," : "") + fmt::format(R"({{"title":"E{}"}})", i);
  for (int i = 1; i <= warnings; ++i)
    out += (out.size() > 1 ? "," : "") + fmt::format(R"({{"title":"W{}","severity":"warning"}})", i);
  return out + "]";
}

TEST(Fallback, ExplainListsTheFirstFive) {
  EXPECT_EQ(fallback::explain(diags(7, 2), ""),
            "The build failed with 7 errors (and 2 warnings):\n\n1. **E1**.\n2. **E2**.\n3. **E3**.\n4. **E4**.\n"
            "5. **E5**.\n\nAnd 2 more.\n\nFix the first one first: later errors often follow from it.");
  EXPECT_EQ(fallback::explain(R"({"diagnostics":)" + diags(0, 1) + "}", "log"),
            "The build failed. Portlark found no errors, only 1 warning:\n\n1. **W1**.\n\n"
            "Fix the first one first: later errors often follow from it.");
  EXPECT_EQ(fallback::explain(diags(1, 0), ""),
            "The build failed with 1 error:\n\n1. **E1**.\n\nFix the first one first: later errors often follow from it.");
}

TEST(Fallback, ExplainLines) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"title":"Missing module","message":"No such module 'X'","tool":"swiftc","file":"A.swift","line":12,"hint":"Add it."})",
       "1. **Missing module** in `A.swift:12` (swiftc). No such module 'X' Fix: Add it."},
      {R"({"message":"boom"})", "1. **boom**."},
      {R"({"title":"t","message":"t","file":"f.c","line":-3})", "1. **t** in `f.c`."},
      {R"({"title":"t","file":"f.c","line":2.5,"tool":""})", "1. **t** in `f.c`."},
  };
  for (const auto& [diag, want] : cases) {
    const std::string out = fallback::explain("[{}, " + std::string(diag) + "]", "");
    EXPECT_NE(out.find("\n\n" + std::string(want) + "\n\n"), std::string::npos) << out;
  }
}

// Another job's failure is called by its own work, with the caller's way to more.
TEST(Fallback, ExplainNamesTheWorkThatFailed) {
  const fallback::FailureWords publish{"publish", "See the whole log: portlark log j1."};
  EXPECT_EQ(fallback::explain("[]", "", publish),
            "The publish failed without any output. See the whole log: portlark log j1.");
  EXPECT_TRUE(fallback::explain("[]", "401 Unauthorized", publish)
                  .starts_with("The publish failed, and Portlark did not recognise the error."));
  EXPECT_EQ(fallback::explain(diags(1, 0), "", publish),
            "The publish failed with 1 error:\n\n1. **E1**.\n\nFix the first one first: later errors often follow "
            "from it.");
}

TEST(Fallback, ExplainWithoutDiagnostics) {
  const std::string none = "The build failed without any output. Run the build command in " +
                           std::string(pl::model::terminal_app()) + " to see more.";
  EXPECT_EQ(fallback::explain("not json", ""), none);
  EXPECT_EQ(fallback::explain("[]", " \n\t\r\n"), none);
  EXPECT_EQ(fallback::explain(R"({"diagnostics":5})", ""), none);
  EXPECT_EQ(fallback::explain(R"([{"tool":"x"}])", ""), none);

  std::string log;
  for (int i = 1; i <= 20; ++i) log += fmt::format("  line {}\r\n\n", i);
  std::string want = "The build failed, and Portlark did not recognise the error. The last lines of the log:\n\n```\n";
  for (int i = 6; i <= 20; ++i) want += fmt::format("  line {}{}", i, i < 20 ? "\n" : "");
  EXPECT_EQ(fallback::explain("not json", log), want + "\n```");
}

}  // namespace
