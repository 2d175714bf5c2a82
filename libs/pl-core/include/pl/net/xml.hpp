#pragma once
// The project's one XML reader: a pull reader over the whole text that hands
// out events with the exact byte offsets of their source text.
//
// Written by hand because callers write parts of a document back byte for
// byte, need the text of named references other than the predefined five,
// read attribute lists only where they look, and must tell a truncated
// document from a malformed one. It never recurses and never expands DTD
// entities: nesting only grows a vector, so hostile input cannot overflow the
// stack or balloon in memory. Namespaces are not resolved; names come as
// written, prefix included.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pl::xml {

enum class Kind {
  StartTag,     // <name attrs>
  EmptyTag,     // <name attrs/>
  EndTag,       // </name>
  Text,         // character data between markup and references
  CData,        // <![CDATA[...]]>; `text` is the content
  CharRef,      // &#...; / &#x...;  `code` is the character
  NamedRef,     // &name;  `name` is the reference's name
  Comment,      // <!--...-->; `text` is the content
  Pi,           // <?target ...?>; `name` is the target, `text` what follows it
  Declaration,  // <?xml ...?>; `text` what follows "xml"
  DocType,      // <!DOCTYPE ...>, skipped whole
  End,          // end of the input
};

struct Event {
  Kind kind = Kind::End;
  size_t begin = 0;  // offset of the first byte of the event's source text
  size_t end = 0;    // offset just past its last byte
  std::string_view name;
  // Text and CDATA: the characters (line ends left as written); tags: the
  // attribute text after the name; comments and instructions: their body.
  std::string_view text;
  char32_t code = 0;
};

// Why reading stopped. `truncated` marks input that ends inside markup or a
// reference (as opposed to markup that is wrong).
struct Error {
  std::string text;
  bool truncated = false;
};

struct Attribute {
  std::string_view name;
  std::string_view raw;  // the value as written, without its quotes
  size_t offset = 0;     // where the name starts in the document
};

// The attribute list of one tag, read on demand. A syntax error ends the
// list (later calls give nothing); a repeated name is reported once and the
// list goes on.
class Attributes {
 public:
  Attributes(std::string_view text, size_t offset) : text_(text), base_(offset) {}
  // The next attribute, nothing at the end of the list, or an error.
  std::expected<std::optional<Attribute>, std::string> next();

 private:
  std::string_view text_;
  size_t base_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
  std::vector<std::string_view> seen_;
  std::unordered_set<std::string_view> seen_set_;  // used once a list grows long
};

// The character of one of the five predefined named references (lt, gt,
// amp, quot, apos); nothing for any other name.
std::optional<char> predefined(std::string_view name);
// Text made safe to write as markup's character data: "&", "<" and ">" as
// references, and '"' too when `quotes` (for an attribute value).
std::string escape(std::string_view text, bool quotes = false);
// Replaces the five predefined named references and character references;
// any other reference, or a lone "&", fails with a description.
std::expected<std::string, std::string> unescape(std::string_view raw);

class PullReader {
 public:
  explicit PullReader(std::string_view text);

  // The next event; after an error or the End event every call repeats it.
  std::expected<Event, Error> next();
  // The start tags that are open, outermost first (an end tag is already
  // taken off when its event is returned).
  const std::vector<std::string_view>& open() const { return open_; }
  std::string_view source() const { return text_; }
  // The attribute list of a start or empty-element tag event.
  Attributes attributes(const Event& tag) const;

 private:
  std::expected<Event, Error> markup();
  std::expected<Event, Error> reference();
  std::expected<Event, Error> fail(std::string text, bool truncated = false);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<Error> error_;
  bool checked_ = false;
};

}  // namespace pl::xml
