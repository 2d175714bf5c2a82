#pragma once
// The strict JSON reader: one parsed text kept as an arena of nodes with their
// byte offsets, so that record reading can report where a problem lies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

struct Pos {
  uint32_t line;
  uint32_t column;
};

// Same order as Value::Type.
enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Deeper nesting fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

class Document {
 public:
  struct Node {
    Kind kind = Kind::Null;
    bool flag = false;       // Bool: the value; String: text lives in the decoded buffer
    uint32_t start = 0;      // offset of the first byte
    uint32_t end = 0;        // offset just after the last byte
    uint32_t next = 0;       // index of the node after this subtree
    uint32_t count = 0;      // Array: elements; Object: members (key node + value node each)
    union {
      int64_t i;
      uint64_t u;
      double d;
      struct {
        uint32_t off;
        uint32_t len;
      } s;
    };
    Node() : u(0) {}
  };

  uint32_t root() const { return 0; }
  const Node& node(uint32_t i) const { return nodes_[i]; }
  size_t node_count() const { return nodes_.size(); }
  std::string_view str(const Node& n) const {
    return std::string_view(n.flag ? decoded_ : text_).substr(n.s.off, n.s.len);
  }
  const std::string& text() const { return text_; }
  // Line from 1; column = bytes of that line consumed up to `offset`.
  Pos pos(uint32_t offset) const;
  // Repeated keys keep the last value at the place of the first.
  Value to_value(uint32_t node) const;
  Value to_value() const { return to_value(root()); }

 private:
  friend class Parser;
  friend Result<Document> parse(std::string_view text);
  friend Result<Value> parse_leading(std::string_view text);
  friend std::optional<std::string> limit_passed(std::string_view text);
  std::string text_;
  std::string decoded_;  // strings that held escapes
  std::vector<Node> nodes_;
};

// Strict RFC 8259 (one value, white space around it), UTF-8 checked, depth limited.
// Errors carry the position where reading stopped.
Result<Document> parse(std::string_view text);
Result<Value> parse_value(std::string_view text);
// One value at the start of the text (white space before it allowed); what
// follows it is not looked at.
Result<Value> parse_leading(std::string_view text);
// True when text is exactly one JSON value with optional white space around it.
bool is_json(std::string_view text);
// For a text that is JSON by its syntax but passes a limit of the reader
// (nesting deeper than kMaxDepth, a number beyond the range of a double):
// which limit, as words that follow the file's name ("it nests deeper than
// 128 levels"). None for JSON within the limits and for text that is no JSON.
std::optional<std::string> limit_passed(std::string_view text);

}  // namespace pl::json
