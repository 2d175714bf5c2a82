// The .go files a plain `go build` takes: name suffixes and build constraints.
#include <array>
#include <cstddef>
#include <vector>

#include "pl/base/text.hpp"
#include "pl/detect/stacks/go.hpp"
#include "pl/model/host.hpp"

namespace pl::detect::stacks::go {

namespace {

// Go's own lists: a suffix that names one of these restricts the file.
constexpr std::array<std::string_view, 18> kSystems = {
    "aix",   "android", "darwin",  "dragonfly", "freebsd", "hurd",    "illumos", "ios",     "js",
    "linux", "nacl",    "netbsd",  "openbsd",   "plan9",   "solaris", "wasip1",  "windows", "zos"};
constexpr std::array<std::string_view, 26> kProcessors = {
    "386",      "amd64",   "amd64p32", "arm",       "armbe",   "arm64",    "arm64be", "loong64", "mips",
    "mipsle",   "mips64",  "mips64le", "mips64p32", "mips64p32le", "ppc",  "ppc64",   "ppc64le", "riscv",
    "riscv64",  "s390",    "s390x",    "sparc",     "sparc64", "wasm",     "alpha",   "m68k"};
constexpr std::array<std::string_view, 12> kUnix = {"aix",   "android", "darwin",  "dragonfly", "freebsd", "hurd",
                                                    "illumos", "ios",   "linux",   "netbsd",    "openbsd", "solaris"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  for (auto w : list)
    if (w == word) return true;
  return false;
}

// A tag a plain build sets: the platform's own, "unix" on a Unix, the
// compiler and cgo (on by default for a build on the machine itself), and
// every release tag ("go1.21"); custom tags ("ignore", "tools") are never set.
bool tag_set(std::string_view tag, const Platform& p) {
  if (tag == p.os || tag == p.arch || tag == "gc" || tag == "cgo") return true;
  if (tag == "unix") return listed(kUnix, p.os);
  if (tag.starts_with("go1.")) {
    std::string_view minor = tag.substr(4);
    if (minor.empty()) return false;
    for (char c : minor)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

bool tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A recursive-descent reading of `||`, `&&`, `!`, parentheses and tags. A
// nesting deeper than any real constraint, or any stray character, makes the
// whole expression fail, as Go refuses it.
class Expr {
 public:
  Expr(std::string_view text, const Platform& p) : s_(text), p_(p) {}

  std::optional<bool> value() {
    auto v = or_();
    skip();
    if (!v || at_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr size_t kDeepest = 64;

  void skip() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
  }
  bool take(std::string_view op) {
    skip();
    if (s_.substr(at_, op.size()) != op) return false;
    at_ += op.size();
    return true;
  }

  std::optional<bool> or_() {
    auto v = and_();
    while (v && take("||")) {
      auto r = and_();
      if (!r) return std::nullopt;
      v = *v || *r;
    }
    return v;
  }
  std::optional<bool> and_() {
    auto v = not_();
    while (v && take("&&")) {
      auto r = not_();
      if (!r) return std::nullopt;
      v = *v && *r;
    }
    return v;
  }
  std::optional<bool> not_() {
    if (++depth_ > kDeepest) return std::nullopt;
    std::optional<bool> v;
    if (take("!")) {
      v = not_();
      if (v) v = !*v;
    } else {
      v = atom();
    }
    --depth_;
    return v;
  }
  std::optional<bool> atom() {
    if (take("(")) {
      auto v = or_();
      if (!v || !take(")")) return std::nullopt;
      return v;
    }
    skip();
    const size_t start = at_;
    while (at_ < s_.size() && tag_char(s_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return tag_set(s_.substr(start, at_ - start), p_);
  }

  std::string_view s_;
  const Platform& p_;
  size_t at_ = 0;
  size_t depth_ = 0;
};

std::vector<std::string_view> words(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep || (sep == ' ' && s[i] == '\t')) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// One old-style "+build" line: options separated by spaces, any of which may
// hold; each a comma-separated list of terms that must all hold.
bool plus_build_holds(std::string_view line, const Platform& p) {
  for (auto option : words(line, ' ')) {
    bool all = true;
    for (auto term : words(option, ',')) {
      const bool negated = term.starts_with('!');
      if (negated) term.remove_prefix(1);
      bool ok = !term.empty();
      for (char c : term) ok = ok && tag_char(c);
      if (!ok || tag_set(term, p) == negated) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

Platform this_platform() {
  return {model::this_host() == model::Host::mac ? "darwin" : "linux", model::this_processor()};
}

bool name_builds(std::string_view file_name, const Platform& platform) {
  if (file_name.starts_with('_') || file_name.starts_with('.')) return false;
  std::string_view stem = file_name.substr(0, file_name.find('.'));
  if (file_name.ends_with("_test.go")) return false;
  // Everything before the first "_" is the file's own name.
  const size_t first = stem.find('_');
  if (first == std::string_view::npos) return true;
  std::vector<std::string_view> parts = words(stem.substr(first), '_');
  const size_t n = parts.size();
  if (n >= 2 && listed(kSystems, parts[n - 2]) && listed(kProcessors, parts[n - 1]))
    return parts[n - 2] == platform.os && parts[n - 1] == platform.arch;
  if (n >= 1 && listed(kSystems, parts[n - 1])) return parts[n - 1] == platform.os;
  if (n >= 1 && listed(kProcessors, parts[n - 1])) return parts[n - 1] == platform.arch;
  return true;
}

bool constraint_holds(std::string_view expression, const Platform& platform) {
  return Expr(expression, platform).value().value_or(false);
}

Header read_header(std::string_view source, const Platform& platform) {
  Header out;
  std::optional<std::string_view> go_build;
  std::vector<std::string_view> plus_builds;
  bool in_block = false;
  if (source.starts_with("\xEF\xBB\xBF")) source.remove_prefix(3);  // a byte-order mark Go passes over
  while (!source.empty()) {
    const size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    // Block comments may open and close anywhere before the package clause.
    while (in_block || line.starts_with("/*")) {
      const size_t close = line.find("*/", in_block ? 0 : 2);
      if (close == std::string_view::npos) {
        line = {};
        in_block = true;
        break;
      }
      in_block = false;
      line = text::trim_unicode(line.substr(close + 2));
    }
    if (line.empty()) continue;
    if (line.starts_with("//")) {
      std::string_view comment = line.substr(2);
      if (comment.starts_with("go:build") &&
          (comment.size() == 8 || comment[8] == ' ' || comment[8] == '\t')) {
        if (!go_build) go_build = comment.substr(8);
      } else {
        while (!comment.empty() && is_space(comment.front())) comment.remove_prefix(1);
        if (comment.starts_with("+build") && (comment.size() == 6 || is_space(comment[6])))
          plus_builds.push_back(comment.substr(6));
      }
      continue;
    }
    // The first line of code: the package clause, or none.
    if (line.starts_with("package") && line.size() > 7 && is_space(line[7])) {
      std::string_view rest = text::trim_unicode(line.substr(8));
      size_t n = 0;
      while (n < rest.size() && (tag_char(rest[n]) && rest[n] != '.')) ++n;
      if (n > 0) out.package = std::string(rest.substr(0, n));
    }
    break;
  }
  if (go_build)
    out.builds = constraint_holds(*go_build, platform);
  else
    for (auto line : plus_builds) out.builds = out.builds && plus_build_holds(line, platform);
  return out;
}

}  // namespace pl::detect::stacks::go
