#include "pl/runner/redact.hpp"
#include "pl/runner/secret_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "pl/base/text.hpp"

namespace pl::runner {

// One pass that finds where values occur in a text (Wu-Manber with blocks of
// three bytes, hashed): a shift table over the last block of a window as long
// as the shortest value, and the values whose prefix ends in each block. Lines
// without a secret (nearly all) are passed over with a few looks per window,
// also with hundreds of values sharing their first bytes. The table has about
// eight slots for every block the values hold: a few values get one small
// enough to stay in the fastest cache, hundreds one of 64 Ki slots.
struct Redactor::Index {
  static constexpr size_t kBlock = 3;  // every value has at least 3 bytes
  size_t m = 0;  // window: the shortest value's length, at most 255
  unsigned bits = 16;
  std::vector<uint8_t> shift;
  std::vector<std::pair<uint16_t, uint32_t>> ends;  // (last block of a prefix, value), sorted

  uint16_t block(const unsigned char* p) const {
    uint32_t b = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    return static_cast<uint16_t>((b * 2654435761u) >> (32 - bits));
  }

  explicit Index(const std::vector<std::string>& values) {
    m = 255;
    for (const auto& v : values) m = std::min(m, v.size());
    const size_t blocks = values.size() * (m - kBlock + 1);
    bits = 12;
    while (bits < 16 && (size_t{1} << bits) < blocks * 8) ++bits;
    shift.assign(size_t{1} << bits, static_cast<uint8_t>(m - kBlock + 1));
    for (uint32_t k = 0; k < values.size(); ++k) {
      auto p = reinterpret_cast<const unsigned char*>(values[k].data());
      for (size_t j = kBlock - 1; j < m; ++j) {
        auto& s = shift[block(p + j + 1 - kBlock)];
        s = std::min<uint8_t>(s, static_cast<uint8_t>(m - 1 - j));
      }
      ends.emplace_back(block(p + m - kBlock), k);
    }
    std::sort(ends.begin(), ends.end());
  }

  // Whether a value starts at `start`, given the block that ends the window.
  bool starts_at(const unsigned char* t, size_t n, size_t start, uint16_t b,
                 const std::vector<std::string>& values) const {
    auto lo = std::lower_bound(ends.begin(), ends.end(), std::pair<uint16_t, uint32_t>{b, 0});
    for (auto it = lo; it != ends.end() && it->first == b; ++it) {
      const std::string& v = values[it->second];
      if (n - start >= v.size() && std::memcmp(t + start, v.data(), v.size()) == 0) return true;
    }
    return false;
  }

  // The start of the first occurrence at or after `from`, else npos. A long
  // text is cut into four lanes of window starts searched side by side: each
  // step waits on its table look, and four independent ones overlap. Within a
  // lane the windows are tried left to right and each holds one start, so a
  // lane's first occurrence is its leftmost, and the first lane with one holds
  // the leftmost of all.
  size_t find(std::string_view text, size_t from, const std::vector<std::string>& values) const {
    constexpr size_t kLanes = 4, kLaneMin = 512;
    constexpr size_t npos = std::string_view::npos;
    auto t = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (from > n || n - from < m) return npos;
    const uint8_t* const sh = shift.data();
    const size_t starts = n - m + 1 - from;  // windows to try
    // pos: the last byte of a lane's next window; end: past its last window's.
    size_t pos[kLanes], end[kLanes], found[kLanes];
    const size_t lanes = starts >= kLanes * kLaneMin ? kLanes : 1;
    for (size_t k = 0; k < lanes; ++k) {
      pos[k] = from + starts * k / lanes + m - 1;
      end[k] = from + starts * (k + 1) / lanes + m - 1;
      found[k] = npos;
    }
    for (size_t live = lanes; live > 0;) {
      live = 0;
#pragma GCC unroll 4
      for (size_t k = 0; k < lanes; ++k) {
        if (pos[k] >= end[k]) continue;
        ++live;
        const uint16_t b = block(t + pos[k] + 1 - kBlock);
        if (const uint8_t s = sh[b]) {
          pos[k] += s;
        } else if (starts_at(t, n, pos[k] + 1 - m, b, values)) {
          found[k] = pos[k] + 1 - m;
          end[k] = 0;
        } else {
          ++pos[k];
        }
      }
      if (found[0] != npos) return found[0];
    }
    for (size_t k = 0; k < lanes; ++k)
      if (found[k] != npos) return found[k];
    return npos;
  }
  bool any(std::string_view text, const std::vector<std::string>& values) const {
    return find(text, 0, values) != std::string_view::npos;
  }
};

Redactor::Redactor() = default;

Redactor::Redactor(std::vector<std::string> values) : Redactor(std::move(values), 4) {}

Redactor::Redactor(std::vector<std::string> values, size_t min_len) {
  std::erase_if(values, [&](const std::string& v) { return v.size() < min_len; });
  values_ = std::move(values);
  sort_and_index();
}

Redactor Redactor::for_report(std::vector<std::string> values) { return Redactor(std::move(values), 3); }

void Redactor::add(std::string value) {
  if (value.size() < 4) return;
  values_.push_back(std::move(value));
  sort_and_index();
}

SecretScan::SecretScan(const Redactor& masker)
    : values_(masker.values()),
      index_(values_.empty() ? nullptr : std::make_shared<const Redactor::Index>(values_)) {}

SecretScan::~SecretScan() = default;

size_t SecretScan::find(std::string_view text, size_t from) const {
  return index_ ? index_->find(text, from, values_) : std::string_view::npos;
}

Redactor Redactor::rewritten(const std::function<std::string(std::string_view)>& f) const {
  std::vector<std::string> out;
  for (const auto& v : values_) {
    std::string r = f(v);
    if (r.find("\u2022") == std::string::npos) out.push_back(std::move(r));
  }
  return Redactor(std::move(out), 3);
}

void Redactor::sort_and_index() {
  std::stable_sort(values_.begin(), values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  index_ = values_.empty() ? nullptr : std::make_shared<const Index>(values_);
}

std::string Redactor::apply(std::string text) const {
  if (!index_ || !index_->any(text, values_)) return text;
  for (const auto& v : values_) {
    size_t p = text.find(v);
    if (p == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; p != std::string::npos; p = text.find(v, from)) {
      out.append(text, from, p - from);
      out.append(kMask);
      from = p + v.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

std::string Redactor::merged(std::string_view text, bool spaced_only) const {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const auto& v : values_) {
    if (spaced_only && !text::has_unicode_space(v)) continue;
    for (size_t p = text.find(v); p != std::string_view::npos; p = text.find(v, p + 1))
      ranges.emplace_back(p, p + v.size());
  }
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  size_t pos = 0;
  for (const auto& [b, e] : ranges) {
    if (b >= pos) {
      out.append(text.substr(pos, b - pos));
      out.append(kMask);
    }
    pos = std::max(pos, e);
  }
  out.append(text.substr(pos));
  return out;
}

size_t Redactor::secret_head_at_end(std::string_view text) const {
  size_t longest = 0;
  std::vector<size_t> border;
  for (const std::string& v : values_) {
    // Knuth-Morris-Pratt over the last bytes of the text: the state at the end
    // is the longest end of the text that begins the value.
    const size_t n = std::min(v.size(), text.size());
    if (n <= longest) continue;
    border.assign(v.size() + 1, 0);
    for (size_t i = 1, k = 0; i < v.size(); ++i) {
      while (k > 0 && v[i] != v[k]) k = border[k];
      if (v[i] == v[k]) ++k;
      border[i + 1] = k;
    }
    size_t k = 0;
    for (char c : text.substr(text.size() - n)) {
      while (k > 0 && (k == v.size() || c != v[k])) k = border[k];
      if (c == v[k]) ++k;
    }
    longest = std::max(longest, k);
  }
  return longest;
}

std::string Redactor::apply_merged(std::string_view text) const { return merged(text, false); }
std::string Redactor::apply_spaced(std::string_view text) const { return merged(text, true); }

std::vector<std::string> secret_parts(std::string_view value) {
  std::vector<std::string> parts{std::string(value)};
  if (value.find('\n') == std::string_view::npos) return parts;
  size_t start = 0;
  while (start <= value.size()) {
    size_t nl = value.find('\n', start);
    std::string_view line = value.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.size() >= 8 && !line.starts_with("-----")) parts.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return parts;
}

}  // namespace pl::runner
