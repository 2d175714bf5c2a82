#pragma once
// Text helpers shared by every library: lossy UTF-8, Unicode trimming, cutting
// on character boundaries, ASCII case and full Unicode lower case, and the one
// rule of which characters stored text may not hold because a terminal would
// act on them or show the text in another order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::text {

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when it is
// not one; *bad then gets the length of its invalid part (at least one byte), so
// that each maximal invalid part can be replaced by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad = nullptr);
// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, each invalid sequence replaced by one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);
bool has_unicode_space(std::string_view s);
// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

// The longest prefix of at most max_bytes that does not split a UTF-8 sequence.
std::string_view cut_at_char_boundary(std::string_view s, size_t max_bytes);

// Decodes one scalar value at s[i]; an invalid sequence gives U+FFFD and advances
// by the length of its invalid part (at least one byte).
char32_t decode_at(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t c);

bool is_ascii(std::string_view s);
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
// Full Unicode lower and upper case (ICU, root locale), for words people type
// in any case: product names, platform words, agent names. Without ICU on the
// machine only ASCII letters change.
std::string unicode_lower(std::string_view s);
std::string unicode_upper(std::string_view s);
// The text in Latin letters and then in ASCII where ICU can tell ("Any-Latin;
// Latin-ASCII"), the rest left as it is; invalid UTF-8 becomes U+FFFD.
std::string latin_ascii(std::string_view s);

// Control text: C0 controls, DEL, C1 controls, the line and paragraph
// separators and the bidirectional controls (U+202A..U+202E, U+2066..U+2069).
// With `lines`, line feed and tab pass (a text of several lines).
bool is_control_text(char32_t c, bool lines = false);
// The first control character of the text, or none (invalid UTF-8 is not
// looked at here: a caller that needs UTF-8 asks is_utf8 first).
std::optional<char32_t> first_control(std::string_view s, bool lines = false);
// The text with every control character taken out (with `lines`, line
// feeds and tabs kept), invalid UTF-8 as U+FFFD: for a name read from a
// file that is shown as it is, where an escape would read as part of it.
std::string without_controls(std::string_view s, bool lines = false);
// Characters that show as nothing though they are no controls: the
// zero-width space U+200B, the word joiner and invisible operators
// U+2060..U+2064, the zero-width no-break space U+FEFF and the soft hyphen
// U+00AD. Two names that differ only by one look the same. (The zero-width
// joiner and non-joiner, U+200C and U+200D, are not among them: scripts and
// emoji need them.)
bool is_invisible(char32_t c);
// How a refusal names such a character: "an escape character (U+001B)", "a
// bidirectional control (U+202E)", "the control character U+0007", "a
// zero-width space (U+200B)".
std::string control_name(char32_t c);
// The text as a terminal may show it: every control character written
// visibly (\e for ESC, \n, \r, \t, \a, \b, \f, \v, \xNN for the other
// C0 controls and DEL, \uNNNN for the rest), invalid UTF-8 as U+FFFD. With
// `lines`, line feed and tab stay as they are. Every stored text a person
// reads on a terminal goes through this, so a record written by hand cannot
// move the cursor, clear a line or reorder what is shown.
std::string terminal_safe(std::string_view s, bool lines = false);
// Whether terminal_safe would give the text back as it is: valid UTF-8
// without a control character (line feed and tab allowed with `lines`).
// Printable ASCII is passed over byte by byte, so a writer can check a large
// text before it copies it.
bool is_terminal_safe(std::string_view s, bool lines = false);

// One unsigned decimal number within 64 bits, a leading "+" allowed; nothing
// for anything else (an empty text, blanks, a "-", other characters).
std::optional<uint64_t> read_u64(std::string_view s);

// "1 file", "0 files", "2 approvals": the plural is always the noun and "s".
std::string count(uint64_t n, std::string_view noun);
// "a", "a and b", "a, b and c"; empty for none.
std::string join_words(const std::vector<std::string>& words);
// The word in single quotes for a POSIX shell, each ' written as '\''; always
// quoted, so the empty word is ''.
std::string sh_quote(std::string_view word);

// The line (from 1) where a merge-conflict git left in a text begins: a line
// that starts with "<<<<<<<" followed by one with ">>>>>>>"; none without one.
std::optional<size_t> conflict_line(std::string_view text);
// "it holds git's merge-conflict markers (<<<<<<< at line 3)", for a text
// with a conflict; none otherwise.
std::optional<std::string> conflict_words(std::string_view text);

}  // namespace pl::text
