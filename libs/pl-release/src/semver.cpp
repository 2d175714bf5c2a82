/*
 * Parses, orders, prints and raises semantic versions, and proposes the next bump from a
 * changelog. Text enters through parse, comparison and bumping work on the resulting Version, and
 * str turns it back into text. suggest_bump counts the kinds of changelog entries, picks a Bump
 * and runs it through bump; why_patch calls suggest_bump in turn and speaks only when that gave
 * nothing. The codec at the end stores a Bump as a bare word, or as an object holding the channel
 * for a prerelease.
 */
#include "pl/release/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "pl/json/json.hpp"
#include "pl/model/product.hpp"
#include "pl/release/changelog.hpp"
#include "pl/base/text.hpp"

namespace pl::release::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// An empty string is not a number here, so callers need no check of their own.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }
// Plain ASCII ranges keep the answer independent of the locale and of whether char is signed.
bool ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The character at s[i] as the reasons quote it.
std::string quoted_char(std::string_view s, size_t i) {
  // Decodes the whole character, so a multi-byte one is not cut in half inside the message.
  std::string one;
  text::append_utf8(one, text::decode_at(s, i));
  return "'" + one + "'";
}

// Selects the wording of the reasons and whether leading zeros are refused.
enum class Part { pre, build };

// Checks a dot-separated identifier list; the reason when it is not one.
std::optional<std::string> check_identifiers(std::string_view s, Part part) {
  std::string_view where = part == Part::pre ? "pre-release identifier" : "build metadata";
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < s.size() && ident_char(s[i])) ++i;
    std::string_view id = s.substr(start, i - start);
    // An empty segment has two causes. "a.$" has a foreign character where a segment should start;
    // "a..b", "a." and an empty string have no segment at all.
    if (id.empty()) {
      if (i < s.size() && s[i] != '.') return fmt::format("unexpected character {} while parsing {}", quoted_char(s, i), where);
      return fmt::format("empty identifier segment in {}", where);
    }
    // Only all-digit pre-release segments are held to this: "01" is refused, while "0" and "0a"
    // pass, as does "01" in build metadata.
    if (part == Part::pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return fmt::format("invalid leading zero in {}", where);
    if (i == s.size()) return std::nullopt;
    if (s[i] != '.') return fmt::format("unexpected character {} after {}", quoted_char(s, i), where);
    ++i;
  }
}

// Digits without a leading zero that fit in 64 bits.
std::optional<uint64_t> read_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 still fits exactly, and 6 is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Numeric identifiers compare by value: without leading zeros, the longer is
// larger; equal values with different zeros fall back to the length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    // The last digit is kept, so "000" becomes "0" and not an empty string.
    size_t z = 0;
    while (z + 1 < s.size() && s[z] == '0') ++z;
    return s.substr(z);
  };
  std::string_view x = strip(a), y = strip(b);
  // Working on the text instead of a parsed number lets identifiers of any length compare without
  // overflow. "9" is below "10" by length; at equal length the character order is the numeric
  // order.
  if (x.size() != y.size()) return x.size() <=> y.size();
  if (auto c = x.compare(y); c != 0) return c <=> 0;
  return a.size() <=> b.size();
}

Error not_a_version(std::string_view text) { return msg(fmt::format("`{}` is not a version like 1.2.3", text)); }
Error at_largest(std::string_view text) {
  return msg(fmt::format("`{}` cannot be raised: a number in it is at its largest.", text));
}

}  // namespace

// Compares segment by segment: two numbers by value, a number below a word, two words by their
// characters. The first difference decides.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  // An empty list ranks below any other. For build metadata this puts 1.0.0 below 1.0.0+1;
  // operator<=> settles the pre-release case, where the rule is the reverse, before it calls this.
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  while (true) {
    size_t da = a.find('.'), db = b.find('.');
    std::string_view x = a.substr(0, da), y = b.substr(0, db);
    bool nx = all_digits(x), ny = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny)
      c = compare_numeric(x, y);
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x.compare(y) <=> 0;
    if (c != 0) return c;
    bool more_a = da != std::string_view::npos, more_b = db != std::string_view::npos;
    // All shared segments were equal, so the list with segments left is larger: "beta.1" is above
    // "beta". If both end here they are equal.
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // No prerelease ranks above any prerelease of the same numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre.text, b.pre.text); c != 0) return c;
  // Build metadata is the final tie-breaker, so 1.0.0+2 ranks above 1.0.0+1 instead of equal to
  // it.
  return compare_identifiers(a.build.text, b.build.text);
}

std::string Version::str() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre.text;
  if (!build.empty()) out += "+" + build.text;
  return out;
}

// Accepts surrounding white space and one leading "v" or "V", then needs three numbers. Errors
// quote the text as it was passed in, not the trimmed form.
Result<Version> parse(std::string_view text) {
  std::string_view s = text::trim_unicode(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  Version v;
  uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  for (int k = 0; k < 3; ++k) {
    size_t end = 0;
    while (end < s.size() && is_digit(s[end])) ++end;
    auto n = read_number(s.substr(0, end));
    // A missing number, a leading zero and a value beyond 64 bits all stop here, so "1..3" and
    // "01.2.3" are refused.
    if (!n) return std::unexpected(not_a_version(text));
    *numbers[k] = *n;
    s.remove_prefix(end);
    if (k < 2) {
      if (s.empty() || s[0] != '.') return std::unexpected(not_a_version(text));
      s.remove_prefix(1);
    }
  }
  // The plus is searched for first because build metadata may contain hyphens: in "1.2.3+a-b" the
  // pre-release part is empty. Without a plus, the substr takes all that is left.
  size_t plus = s.find('+');
  std::string_view pre_part = s.substr(0, plus);
  if (!pre_part.empty()) {
    if (pre_part[0] != '-' || check_identifiers(pre_part.substr(1), Part::pre))
      return std::unexpected(not_a_version(text));
    v.pre.text = std::string(pre_part.substr(1));
  }
  if (plus != std::string_view::npos) {
    std::string_view build = s.substr(plus + 1);
    if (check_identifiers(build, Part::build)) return std::unexpected(not_a_version(text));
    v.build.text = std::string(build);
  }
  return v;
}

Result<Version> parse_release_form(std::string_view text) {
  // What parse allows around a version is allowed around a short one.
  std::string_view s = text::trim_unicode(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // When there is nothing to fill in, parse gets the original text, so its error quotes what the
  // caller passed.
  if (auto full = model::filled_short_version(s)) return parse(*full);
  return parse(text);
}

Result<Identifiers> pre(std::string_view text) {
  // Empty text means "no pre-release" here, although check_identifiers would refuse it.
  if (text.empty()) return Identifiers{};
  if (auto why = check_identifiers(text, Part::pre)) return std::unexpected(msg(fmt::format("bad prerelease `{}`: {}", text, *why)));
  return Identifiers{std::string(text)};
}

// The channel words stand for a prerelease bump on that channel. "stable" and "prerelease" are not
// accepted.
std::optional<Bump> bump_named(std::string_view word) {
  if (word == "major") return Bump{Bump::major};
  if (word == "minor") return Bump{Bump::minor};
  if (word == "patch") return Bump{Bump::patch};
  if (word == "beta") return Bump::on(model::Channel::beta);
  if (word == "alpha") return Bump::on(model::Channel::alpha);
  return std::nullopt;
}

Status check_bump(Bump how) {
  if (how.kind == Bump::prerelease && how.channel == model::Channel::stable)
    return std::unexpected(msg("stable is not a prerelease channel; use a major, minor or patch bump"));
  return ok();
}

Result<std::string> bump(std::string_view text, Bump how) {
  Version v = PL_TRY(parse(text));
  // Build metadata belongs to the old version, so it is dropped. This also keeps it out of the
  // comparison further down.
  v.build = {};
  const bool has_pre = !v.pre.empty();
  // Checked: a number at its largest cannot be raised (it would wrap to 0).
  auto raise = [&](uint64_t& n) -> Status {
    if (n == std::numeric_limits<uint64_t>::max()) return std::unexpected(at_largest(text));
    ++n;
    return ok();
  };
  switch (how.kind) {
    case Bump::major:
      // A pre-release of a new major is already on the way to it: 2.0.0-beta.1 becomes 2.0.0,
      // while 2.1.0-beta.1 becomes 3.0.0.
      if (!(has_pre && v.minor == 0 && v.patch == 0)) PL_TRY(raise(v.major));
      v.minor = v.patch = 0;
      v.pre = {};
      break;
    case Bump::minor:
      // The same rule one place lower: 1.3.0-beta.1 becomes 1.3.0, and 1.3.1-beta.1 becomes 1.4.0.
      if (!(has_pre && v.patch == 0)) PL_TRY(raise(v.minor));
      v.patch = 0;
      v.pre = {};
      break;
    case Bump::patch:
      // 1.2.4-beta.1 becomes 1.2.4, and 1.2.3 becomes 1.2.4 too.
      if (!has_pre) PL_TRY(raise(v.patch));
      v.pre = {};
      break;
    case Bump::prerelease: {
      PL_TRY(check_bump(how));
      std::string word(model::name(how.channel));
      Identifiers first{word + ".1"};
      // A pre-release ranks below its own release, so a finished version must move to the next
      // patch first: 1.2.3 on beta gives 1.2.4-beta.1.
      if (!has_pre) {
        PL_TRY(raise(v.patch));
        v.pre = first;
        break;
      }
      Identifiers candidate = first;
      std::string_view cur = v.pre.text;
      size_t dot = cur.find('.');
      // Only the same channel counts on. beta.2 gives beta.3, and so does beta.2.5, since segments
      // after the second are dropped. A bare "beta" stays with the first candidate, beta.1.
      if (dot != std::string_view::npos && cur.substr(0, dot) == word) {
        std::string_view second = cur.substr(dot + 1);
        second = second.substr(0, second.find('.'));
        uint64_t n = 0;
        bool number = all_digits(second);
        // For a segment that is not all digits the sum has no meaning, but number is already false
        // and n goes unused.
        for (char c : second) {
          uint64_t d = static_cast<uint64_t>(c - '0');
          if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            number = false;
            break;
          }
          n = n * 10 + d;
        }
        // A number whose successor does not fit counts as no number.
        if (number && n != std::numeric_limits<uint64_t>::max()) candidate.text = fmt::format("{}.{}", word, n + 1);
      }
      Version next = v;
      next.pre = candidate;
      // The result must rank above the current version. 1.2.4-alpha.3 on beta gives 1.2.4-beta.1,
      // but 1.2.4-beta.2 on alpha would go backwards, so it gives 1.2.5-alpha.1.
      if (next > v) {
        v = next;
      } else {
        PL_TRY(raise(v.patch));
        v.pre = first;
      }
      break;
    }
  }
  return v.str();
}

std::string counted(uint64_t n, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

std::string Suggestion::line() const { return fmt::format("{} ({})", version, reason); }

// Gives nothing for a first release, an empty log or a version that does not parse.
std::optional<Suggestion> suggest_bump(const changelog::Changelog& log, std::string_view current) {
  if (log.first_release || log.entries.empty()) return std::nullopt;
  auto v = parse(current);
  if (!v) return std::nullopt;
  auto count = [&](auto pred) {
    return static_cast<uint64_t>(std::count_if(log.entries.begin(), log.entries.end(), pred));
  };
  uint64_t total = log.entries.size();
  uint64_t conventional = count([](const changelog::Entry& e) { return e.kind != "other"; });
  // More than half of the entries must have a kind other than "other": 2 of 4 gives no suggestion,
  // 3 of 5 does.
  if (conventional * 2 <= total) return std::nullopt;
  uint64_t breaking = count([](const changelog::Entry& e) { return e.kind == "breaking"; });
  uint64_t feats = count([](const changelog::Entry& e) { return e.kind == "feat"; });

  std::string_view first_pre = std::string_view(v->pre.text).substr(0, v->pre.text.find('.'));
  Bump how;
  std::string reason;
  // A version on alpha or beta stays on that channel whatever the entries say. Other pre-release
  // words, such as "rc", go on to the counts below.
  if (first_pre == "alpha" || first_pre == "beta") {
    how = Bump::on(first_pre == "alpha" ? model::Channel::alpha : model::Channel::beta);
    reason = fmt::format("next {}", first_pre);
  } else if (breaking > 0) {
    std::string n = counted(breaking, "breaking change", "breaking changes");
    // Below 1.0.0 a breaking change raises the minor number, so 0.4.2 becomes 0.5.0.
    if (v->major == 0) {
      how = Bump{Bump::minor};
      reason = fmt::format("minor: {}, before 1.0.0", n);
    } else {
      how = Bump{Bump::major};
      reason = fmt::format("major: {}", n);
    }
  } else if (feats > 0) {
    how = Bump{Bump::minor};
    reason = fmt::format("minor: {}", counted(feats, "feature", "features"));
  } else {
    // Reached without breaking changes or features; a log without fixes either, such as chores
    // alone, gets the general wording.
    uint64_t fixes = count([](const changelog::Entry& e) { return e.kind == "fix"; });
    how = Bump{Bump::patch};
    reason = fmt::format("patch: {}", fixes ? counted(fixes, "fix", "fixes") : std::string("no new features"));
  }
  auto next = bump(current, how);
  // A number at its largest makes bump fail, which here simply means no suggestion.
  if (!next) return std::nullopt;
  return Suggestion{std::move(*next), std::move(reason), how};
}

std::optional<std::string> why_patch(const changelog::Changelog& log, std::string_view current) {
  // An unreadable version gets no explanation, and neither does one that has a suggestion.
  if (log.first_release || !parse(current) || suggest_bump(log, current)) return std::nullopt;
  const std::string since = log.from ? fmt::format("since {}", *log.from) : std::string("in the history");
  if (log.entries.empty()) return fmt::format("patch: no commits {}", since);
  const auto other = std::ranges::find(log.entries, std::string_view("other"), &changelog::Entry::kind);
  // With no "other" entry the log was not the obstacle, so the explanation below would not fit.
  if (other == log.entries.end()) return std::nullopt;
  const auto others = static_cast<uint64_t>(std::ranges::count(log.entries, std::string_view("other"), &changelog::Entry::kind));
  return fmt::format(
      "patch: {} of {} {} {} not Conventional Commits (\"{}\"), so Portlark cannot tell new features from fixes",
      others, counted(log.entries.size(), "commit", "commits"), since, others == 1 ? "is" : "are", other->text);
}

}  // namespace pl::release::semver

namespace pl::json {

using release::semver::Bump;

namespace {
// Indexed by Bump::Kind when writing and cast to it when reading, so the order must follow that
// enum.
constexpr std::string_view bump_words[] = {"major", "minor", "patch", "prerelease"};
}

Status Codec<Bump>::read(In in, Bump& out) {
  EnumTag tag = PL_TRY(read_enum_tag(in, bump_words));
  auto kind = static_cast<Bump::Kind>(tag.index);
  if (kind != Bump::prerelease) {
    // A null payload is tolerated, so {"major": null} reads like "major"; any other value is a
    // type error.
    if (tag.payload && !tag.payload->is_null()) return std::unexpected(tag.payload->type_error("unit"));
    out = Bump{kind};
    return ok();
  }
  // The channel is the variant's value: a bare "prerelease" is refused.
  if (!tag.payload) return std::unexpected(in.error("invalid type: unit variant, expected newtype variant"));
  model::Channel channel{};
  PL_TRY(read_into(*tag.payload, channel));
  // The channel is taken as read; check_bump refuses stable later, when bump runs.
  out = Bump::on(channel);
  return ok();
}

void Codec<Bump>::write(Writer& w, const Bump& b) {
  if (b.kind != Bump::prerelease) {
    w.string(bump_words[b.kind]);
    return;
  }
  w.begin_object();
  w.key("prerelease");
  w.string(model::name(b.channel));
  w.end_object();
}

// Mirrors write: a bare word, or an object such as {"prerelease": "beta"}.
Value Codec<Bump>::to_value(const Bump& b) {
  if (b.kind != Bump::prerelease) return Value(bump_words[b.kind]);
  Object o;
  o.set("prerelease", Value(model::name(b.channel)));
  return Value(std::move(o));
}

}  // namespace pl::json
