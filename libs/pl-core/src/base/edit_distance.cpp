/*
 * Computes the Levenshtein distance between two UTF-8 texts, counted in decoded characters and not
 * bytes, with one row of the table kept in place of the whole.
 */
#include "pl/base/edit_distance.hpp"

#include <algorithm>
#include <vector>

#include "pl/base/text.hpp"

namespace pl::text {

size_t edit_distance(std::string_view a, std::string_view b) {
  auto chars = [](std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) out.push_back(decode_at(s, i));
    return out;
  };
  const auto x = chars(a), y = chars(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      // row[j] still holds the previous row's value here, while row[j - 1] is already new.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace pl::text
