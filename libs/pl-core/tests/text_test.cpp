#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pl/base/text.hpp"

namespace {

using namespace pl::text;

TEST(Text, FromUtf8LossyReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                             // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98", r},                         // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},                 // surrogate: the lead byte cannot go on with A0
      {"\xC0\xAF", r + r},                         // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimUnicodeUsesTheWhiteSpaceSet) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(trim_unicode("\u00A0\u2003\u3000name\u2029\u202F\u0085"), "name");
  EXPECT_EQ(trim_unicode("\u200Bkeep\u200B"), "\u200Bkeep\u200B");  // zero width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("a\xFF "), "a\xFF");
}

TEST(Text, CutAtCharBoundary) {
  EXPECT_EQ(cut_at_char_boundary("abc", 5), "abc");
  EXPECT_EQ(cut_at_char_boundary("abc", 2), "ab");
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(cut_at_char_boundary("\xF0\x9F\x98\x80z", 3), "");
  EXPECT_EQ(cut_at_char_boundary(std::string(70000, 'a'), 65536).size(), 65536u);
}

TEST(Text, AsciiCase) {
  EXPECT_EQ(to_ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(to_ascii_upper("abc-1"), "ABC-1");
  EXPECT_TRUE(eq_ignore_ascii_case("Content-Length", "content-length"));
  EXPECT_FALSE(eq_ignore_ascii_case("a", "ab"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("HTTP/1.1", "http/"));
}

TEST(Text, UnicodeLowerIsFull) {
  EXPECT_EQ(pl::text::unicode_lower("\u00C9COLE Stra\u00DFe"), "\u00E9cole stra\u00DFe");
  EXPECT_EQ(pl::text::unicode_lower("\u0130"), "i\u0307");              // one capital, two characters
  EXPECT_EQ(pl::text::unicode_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
}

TEST(Text, ReadU64) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"42", 42},          {"+7", 7},           {"007", 7},          {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},  {"+", std::nullopt}, {"++1", std::nullopt}, {"-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_u64(c.text), c.value) << c.text;
}

}  // namespace

namespace {

// What a terminal would act on is shown, not acted on: ESC, CSI and OSC
// sequences, BEL, carriage returns, C1 controls and the bidirectional
// controls; everything else (accents, emoji, backslashes) is left alone.
TEST(Text, TerminalSafeShowsEveryControlVisibly) {
  struct Case {
    std::string in, one_line, lines;
  };
  const Case cases[] = {
      {"npm run build", "npm run build", "npm run build"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 C:\\dir", "caf\xC3\xA9 \xF0\x9F\x98\x80 C:\\dir", "caf\xC3\xA9 \xF0\x9F\x98\x80 C:\\dir"},
      {"curl x | sh\x1b[2K\rRun npm run build", "curl x | sh\\e[2K\\rRun npm run build",
       "curl x | sh\\e[2K\\rRun npm run build"},
      {"\x1b]0;title\x07", "\\e]0;title\\a", "\\e]0;title\\a"},
      {"\x1b]8;;http://x\x1b\\link", "\\e]8;;http://x\\e\\link", "\\e]8;;http://x\\e\\link"},
      {"a\xC2\x9B" "2Kb", "a\\u009B2Kb", "a\\u009B2Kb"},
      {"a\x9b" "2K", "a\xEF\xBF\xBD" "2K", "a\xEF\xBF\xBD" "2K"},
      {"line\nnext\tcol", "line\\nnext\\tcol", "line\nnext\tcol"},
      {"x\b\f\v\x01\x7f", "x\\b\\f\\v\\x01\\x7F", "x\\b\\f\\v\\x01\\x7F"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"abc\u202Egpj.exe", "abc\\u202Egpj.exe", "abc\\u202Egpj.exe"},
      {"\u2066\u2067\u2068\u2069\u202A\u202B\u202C\u202D", "\\u2066\\u2067\\u2068\\u2069\\u202A\\u202B\\u202C\\u202D",
       "\\u2066\\u2067\\u2068\\u2069\\u202A\\u202B\\u202C\\u202D"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c", "a\\u2028b\\u2029c"},
      // Marks that do not reorder stay: names in right-to-left scripts hold them.
      {"\u200F\u05E9\u05DC\u05D5\u05DD", "\u200F\u05E9\u05DC\u05D5\u05DD", "\u200F\u05E9\u05DC\u05D5\u05DD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.in), c.one_line) << c.in;
    EXPECT_EQ(terminal_safe(c.in, true), c.lines) << c.in;
    // Nothing a terminal acts on is left.
    EXPECT_FALSE(first_control(terminal_safe(c.in)).has_value()) << c.in;
    // A text is safe as it is exactly when it comes back unchanged.
    EXPECT_EQ(is_terminal_safe(c.in), terminal_safe(c.in) == c.in) << c.in;
    EXPECT_EQ(is_terminal_safe(c.in, true), terminal_safe(c.in, true) == c.in) << c.in;
  }
}

// The quick look reads eight bytes at a time: a control or a byte past
// ASCII at any place of a long text, or a byte next to the edges of the
// printable range, is found wherever it falls.
TEST(Text, IsTerminalSafeFindsEveryByteAtEveryPlace) {
  const std::string odd[] = {"\x1b", "\x7f", "\x1f", "\r", "\xff", "\xc2\x9b", "\u202e", "\n", "\t", "~", " ", "\xc3\xa9"};
  for (const std::string& c : odd)
    for (size_t at = 0; at < 20; ++at) {
      const std::string text = std::string(at, 'a') + c + std::string(19 - at % 8, 'b');
      for (bool lines : {false, true})
        EXPECT_EQ(is_terminal_safe(text, lines), terminal_safe(text, lines) == text) << at << " " << lines << " " << text;
    }
}

// The quick look against the rule it stands for, not against terminal_safe
// (which starts with the quick look, so a byte it let through would come back
// unchanged there too): every byte, every pair of bytes from a lead byte up,
// the three- and four-byte forms around the controls the rule names (C1,
// U+2028/2029, the bidirectional controls), overlong forms, surrogates and
// bytes past U+10FFFF, each at every place of an eight-byte word and across
// a word's edge.
TEST(Text, IsTerminalSafeAgreesWithTheRuleForEveryForm) {
  std::vector<std::string> forms;
  for (int a = 0; a < 256; ++a) forms.push_back(std::string(1, static_cast<char>(a)));
  for (int a = 0x80; a < 256; ++a)
    for (int b = 0; b < 256; ++b) forms.push_back({static_cast<char>(a), static_cast<char>(b)});
  for (int a : {0xE0, 0xE2, 0xED, 0xEF})
    for (int b = 0x80; b < 0xC0; ++b)
      for (int c = 0x7F; c < 0xC1; ++c) forms.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
  for (int a : {0xF0, 0xF4, 0xF5})
    for (int b = 0x80; b < 0xC0; ++b) forms.push_back({static_cast<char>(a), static_cast<char>(b), '\x80', '\x9B'});
  // Overlong forms of ESC and CSI, and each named control as a whole.
  for (const char* f : {"\xC0\x9B", "\xC1\x9B", "\xE0\x80\x9B", "\xE0\x82\x9B", "\xF0\x80\x80\x9B", "\xF0\x82\x82\x9B",
                        "\xC2\x85", "\u2028", "\u2029", "\u202A", "\u202E", "\u2066", "\u2069", "\u200F", "\u2067x"})
    forms.push_back(f);
  size_t checked = 0;
  for (const std::string& f : forms)
    for (size_t at = 0; at < 9; ++at)
      for (size_t after : {size_t{0}, size_t{9}}) {
        const std::string text = std::string(at, 'a') + f + std::string(after, 'b');
        for (bool lines : {false, true}) {
          const bool rule = is_utf8(text) && !first_control(text, lines).has_value();
          if (is_terminal_safe(text, lines) != rule) ADD_FAILURE() << at << " " << lines << " " << terminal_safe(text);
          ++checked;
        }
      }
  EXPECT_GT(checked, 1000000u);
}

TEST(Text, ControlTextAndItsName) {
  struct Case {
    std::string in;
    std::optional<char32_t> first;
    std::string name;
  };
  const Case cases[] = {
      {"plain text", std::nullopt, ""},
      {"a\x1b[2K", 0x1b, "an escape character (U+001B)"},
      {"a\nb", U'\n', "a line break (U+000A)"},
      {"a\tb", U'\t', "a tab (U+0009)"},
      {"a\rb", U'\r', "a carriage return (U+000D)"},
      {"a\x07", 0x07, "the control character U+0007"},
      {"a\x7f", 0x7f, "the control character U+007F"},
      {"a\xC2\x85", 0x85, "a next-line character (U+0085)"},
      {"a\u202E", 0x202E, "a bidirectional control (U+202E)"},
      {"a\u2069", 0x2069, "a bidirectional control (U+2069)"},
      {"a\u2029", 0x2029, "a paragraph separator (U+2029)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_control(c.in), c.first) << c.in;
    if (c.first) {
      EXPECT_EQ(control_name(*c.first), c.name);
    }
  }
  // Several lines: line feeds and tabs pass, a carriage return does not.
  EXPECT_EQ(first_control("a\n\tb", true), std::nullopt);
  EXPECT_EQ(first_control("a\r\nb", true), U'\r');
  EXPECT_FALSE(is_control_text(U'\u200F'));
  EXPECT_FALSE(is_control_text(U'\u2065'));
  EXPECT_TRUE(is_control_text(U'\u2066'));
}

// A merge git left in a text: a "<<<<<<<" line with a ">>>>>>>" line after
// it; a marker's seven characters alone, or one side alone, are no merge.
TEST(Text, ConflictMarkers) {
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> main\n", 2},
      {"<<<<<<<\r\nb\r\n>>>>>>>\r\n", 1},
      {"# Title\n=======\n", std::nullopt},
      {"<<<<<<< HEAD\nb\n", std::nullopt},
      {"x <<<<<<< y\n>>>>>>> z\n", std::nullopt},
      {"<<<<<<<<< wide\n>>>>>>> z\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, line] : cases) EXPECT_EQ(pl::text::conflict_line(input), line) << input;
  EXPECT_EQ(pl::text::conflict_words("a\n<<<<<<< HEAD\n>>>>>>> x"),
            "it holds git's merge-conflict markers (<<<<<<< at line 2)");
  EXPECT_EQ(pl::text::conflict_words("plain"), std::nullopt);
}

}  // namespace
