#pragma once
// Masks known secret values in any text before it is logged or shown.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pl::runner {

// What a matched secret becomes, whatever its length: four U+2022 BULLETs.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";

// An ordered list of secret values, longest first (equal lengths keep their
// order). A plain value: copies are independent and cheap (the search index
// is shared and never changed).
class Redactor {
 public:
  Redactor();  // empty: masks nothing
  // Keeps the values of 4 bytes or more.
  explicit Redactor(std::vector<std::string> values);
  // Keeps the values of 3 bytes or more: for problem reports.
  static Redactor for_report(std::vector<std::string> values);

  // Appends a value of 4 bytes or more; a shorter one is dropped silently.
  void add(std::string value);
  // A masker of f(value) for each value, keeping results of 3 bytes or more
  // that hold no bullet.
  Redactor rewritten(const std::function<std::string(std::string_view)>& f) const;

  // Every occurrence of every value replaced by kMask, longest value first,
  // each searched in the text left by the ones before. Pass an rvalue to
  // avoid any allocation when no secret occurs.
  std::string apply(std::string text) const;
  // Matches found in the given text, overlapping ones merged into one mask.
  std::string apply_merged(std::string_view text) const;
  // apply_merged with only the values that contain whitespace.
  std::string apply_spaced(std::string_view text) const;
  // How many bytes at the end of the text begin a value (the longest such
  // end; 0 when none does): where a text is cut, its last bytes may be the
  // head of a secret whose rest was cut off.
  size_t secret_head_at_end(std::string_view text) const;

  const std::vector<std::string>& values() const { return values_; }
  bool empty() const { return values_.empty(); }

  struct Index;

 private:
  Redactor(std::vector<std::string> values, size_t min_len);
  void sort_and_index();
  std::string merged(std::string_view text, bool spaced_only) const;

  std::vector<std::string> values_;
  std::shared_ptr<const Index> index_;  // null when empty
};

// The texts to mask for one secret: the whole value, and for a multi-line
// value each trimmed line of 8 bytes or more that is not a "-----" marker.
std::vector<std::string> secret_parts(std::string_view value);

}  // namespace pl::runner
