#pragma once
// A TOML document that keeps its layout. It knows where every table header,
// key/value line and inline table member stands in the text; each change
// replaces, inserts or removes one span of that text and reads the rest again,
// so comments, white space, order and line endings outside the change stay
// byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace tovik::config {

class toml_doc {
 public:
  using Path = std::vector<std::string>;
  // What stands at a path: a "[table]" section, a table that only holds
  // sections below it, a table made by dotted keys ("a.b = 1"), an inline
  // table, "[[array]]" sections, or any other value.
  enum class Kind { none, table, implicit, dotted, inline_table, array_of_tables, value };

  // Fails with the TOML reader's own message when the text is not valid TOML.
  static pl::Result<toml_doc> parse(std::string_view text);

  const std::string& text() const { return text_; }
  Kind kind(const Path& path) const;

  // Sets `key` in the table at `table`. A plain value already there is
  // replaced in place (its white space and comment kept); a table there is
  // replaced by the value. Missing tables are made: inside an inline table as
  // dotted keys, elsewhere as a "[table]" section placed after the last
  // section that shares the most leading keys with it (else at the end).
  // Fails with "{table} is not a table" naming the first item on the way that
  // is a value or an array of tables, or "cannot hold an empty value" for null.
  pl::Status set(const Path& table, std::string_view key, const pl::json::Value& value);
  // Makes the table a section of its own when nothing stands at the path yet.
  pl::Status add_table(const Path& table);
  // Removes the item wherever it is written: its sections (with the blank
  // lines just above each), its key/value lines, its inline table member.
  // True when something was removed.
  bool remove(const Path& path);

  // The path as a header writes it: keys joined by dots, quoted when needed.
  static std::string dotted(const Path& path);

  struct Container {
    enum class Is { root, table, array, inline_table } is;
    Path base;
    size_t begin = 0, end = 0;  // the header line, or the inline table's braces
    std::vector<size_t> members;
  };
  struct Member {
    Path key;  // as written, below its container's path
    size_t container = 0;
    size_t begin = 0, end = 0;    // whole lines in a section; "key = value" in an inline table
    size_t vbegin = 0, vend = 0;  // the value
    std::optional<size_t> inner;  // the container of an inline table value
  };

 private:
  struct Found {
    Kind kind = Kind::none;
    size_t at = 0;  // a container (table, array, dotted) or a member (value, inline table)
  };
  Found find(const Path& path) const;
  Path absolute(const Member& m) const;
  size_t section_end(size_t container) const;
  size_t line_before(size_t at) const;
  pl::Result<std::optional<size_t>> way(const Path& table) const;
  pl::Status put(const Path& table, const std::optional<std::string>& key, const std::string& text);
  pl::Status splice(size_t begin, size_t end, std::string_view with);
  pl::Status insert_into(size_t container, const Path& rel, const std::string& value);
  pl::Status new_section(const Path& table, const std::optional<std::string>& line);

  std::string text_;
  std::string nl_ = "\n";
  std::vector<Container> containers_;
  std::vector<Member> members_;
};

}  // namespace tovik::config
