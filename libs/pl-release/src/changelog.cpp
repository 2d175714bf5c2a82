/*
 * Turns the git history of a folder into grouped release notes. changelog_for settles on a start
 * revision, runs git log with control characters as separators, and passes the output to
 * parse_log, which sends each subject and body through parse_subject. changelog_since_release
 * first chooses between a release's commit and the last matching tag, then hands over to
 * changelog_for. render_markdown works on a finished Changelog and runs no git command. Nothing is
 * remembered between calls, so each call asks git afresh.
 */
#include "pl/release/changelog.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>

#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "pl/base/text.hpp"

namespace pl::release::changelog {

namespace {

// Handed to each git command separately; changelog_for runs several in a row, so a whole call can
// take a multiple of this.
constexpr std::chrono::seconds kGitLimit{30};

Result<std::string> git(const fs::path& folder, std::vector<std::string> args) {
  return runner::capture(model::CommandSpec::git(std::move(args)), folder, kGitLimit);
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode(s)); }

// A revision that git could read as an option or a range is never handed to it.
bool unsafe_revision(std::string_view rev) {
  // "v1.2.0" passes because its dots are not adjacent, while "v1..v2" does not. The empty case
  // matters as well: changelog_since_release uses an empty string for "no release commit" and
  // relies on it being refused here.
  return rev.empty() || rev.front() == '-' || rev.find("..") != std::string_view::npos;
}

struct TypeWord {
  std::string_view word, kind;
};
// Words must be in lower case, since parse_subject lowers the type before comparing. Several words
// may share one kind, and a word missing here makes the whole subject fall back to "other".
constexpr TypeWord kTypes[] = {
    {"feat", "feat"},   {"feature", "feat"}, {"fix", "fix"},     {"bugfix", "fix"},     {"hotfix", "fix"},
    {"perf", "perf"},   {"docs", "docs"},    {"doc", "docs"},    {"test", "test"},      {"tests", "test"},
    {"chore", "chore"}, {"ci", "ci"},        {"style", "style"}, {"build", "build"},    {"revert", "revert"},
    {"refactor", "refactor"},
};

// The marker has to open a line, after leading blanks, in capitals and with its colon: "BREAKING
// CHANGES: x" does not count.
bool breaking_body(std::string_view body) {
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = text::trim_unicode_start(body.substr(0, nl));
    if (line.starts_with("BREAKING CHANGE:") || line.starts_with("BREAKING-CHANGE:")) return true;
    // Has to come before the cut below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return false;
}

// True for an empty string, so parse_subject tests for an empty type itself.
bool ascii_letters(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// The section an entry's kind lands in, or -1 for kinds the notes leave out.
int section_of(std::string_view kind) {
  // The numbers index both kTitles and the buckets in render_markdown, so all three change
  // together. Kinds such as "docs", "build", "revert" and "other" fall through to 4.
  if (kind == "breaking") return 0;
  if (kind == "feat") return 1;
  if (kind == "fix") return 2;
  if (kind == "perf") return 3;
  if (kind == "ci" || kind == "test" || kind == "chore" || kind == "style") return -1;
  return 4;
}
constexpr std::array<std::string_view, 5> kTitles = {"Breaking changes", "New", "Fixed", "Faster", "Other"};

}  // namespace

// Splits at the first colon: "feat(ui)!: add tabs" gives kind "breaking", scope "ui" and text "add
// tabs". Whatever does not fit this form keeps its full subject as the text.
Subject parse_subject(std::string_view subject, std::string_view body) {
  // Worked out before any early return, because a subject in free form is still breaking when its
  // body says so.
  const bool by_body = breaking_body(body);
  auto not_conventional = [&] {
    return Subject{by_body ? "breaking" : "other", std::nullopt, trimmed(subject)};
  };
  size_t colon = subject.find(':');
  if (colon == std::string_view::npos) return not_conventional();
  std::string text = trimmed(subject.substr(colon + 1));
  std::string_view head = subject.substr(0, colon);
  const bool by_mark = !head.empty() && head.back() == '!';
  // The mark goes before the scope is read, since the scope test expects ")" as the last character
  // of the head.
  if (by_mark) head.remove_suffix(1);
  std::string_view type = head;
  std::optional<std::string> scope;
  if (size_t open = head.find('('); open != std::string_view::npos) {
    type = head.substr(0, open);
    // The parenthesis has to close right before the colon or the mark; "feat(ui) x: y" is treated
    // as free text.
    if (head.size() < open + 2 || head.back() != ')') return not_conventional();
    std::string s = trimmed(head.substr(open + 1, head.size() - open - 2));
    // Empty parentheses, as in "fix(): typo", leave the scope unset, so no blank label is
    // rendered.
    if (!s.empty()) scope = std::move(s);
  }
  // The type is not trimmed, so "fix : typo" fails the letter test because of its space.
  if (text.empty() || type.empty() || !ascii_letters(type)) return not_conventional();
  std::string lower = text::to_ascii_lower(type);
  for (const auto& t : kTypes) {
    if (t.word != lower) continue;
    return Subject{std::string(by_mark || by_body ? std::string_view("breaking") : t.kind), std::move(scope),
                   std::move(text)};
  }
  // Reached by a word outside the table: "Note: tidy up" stays whole, prefix included.
  return not_conventional();
}

// Expects the layout that changelog_for asks of git log: hash, author, subject and body parted by
// 0x1f, each record closed by 0x1e. The two must change together. Entries keep the order in which
// git printed them.
std::vector<Entry> parse_log(std::string_view output) {
  std::vector<Entry> out;
  while (!output.empty()) {
    size_t end = output.find('\x1e');
    std::string_view piece = output.substr(0, end);
    // A last piece without a terminator takes all that is left, so the loop is sure to end.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    while (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) piece.remove_prefix(1);
    size_t s1 = piece.find('\x1f');
    // The newline git prints after the final record leaves an empty piece, which drops out here.
    if (s1 == std::string_view::npos) continue;
    size_t s2 = piece.find('\x1f', s1 + 1);
    if (s2 == std::string_view::npos) continue;
    // This separator may be absent; the subject then runs to the end of the piece and the body is
    // empty.
    size_t s3 = piece.find('\x1f', s2 + 1);
    std::string_view hash = text::trim_unicode(piece.substr(0, s1));
    std::string_view author = text::trim_unicode(piece.substr(s1 + 1, s2 - s1 - 1));
    std::string_view subject =
        text::trim_unicode(s3 == std::string_view::npos ? piece.substr(s2 + 1) : piece.substr(s2 + 1, s3 - s2 - 1));
    std::string_view body = s3 == std::string_view::npos ? std::string_view() : piece.substr(s3 + 1);
    if (hash.empty() || subject.empty()) continue;
    Subject sub = parse_subject(subject, body);
    out.push_back(Entry{std::move(sub.kind), std::move(sub.scope), std::move(sub.text), std::string(hash),
                        author.empty() ? std::nullopt : std::optional<std::string>(author)});
  }
  return out;
}

// Names up to five tags, newest first, to help the person choose. A failed tag listing gives the
// same hint as a project without tags.
Error unknown_start(const fs::path& folder, std::string_view start) {
  std::vector<std::string> tags;
  if (auto listed = git(folder, {"tag", "--sort=-creatordate", "--list"})) {
    std::string_view rest = *listed;
    while (!rest.empty() && tags.size() < 5) {
      size_t nl = rest.find('\n');
      std::string t = trimmed(rest.substr(0, nl));
      if (!t.empty()) tags.push_back(std::move(t));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  std::string hint = tags.empty() ? std::string("This project has no tags yet; name a commit instead.")
                                  : fmt::format("Recent tags: {}.", fmt::join(tags, ", "));
  return msg(fmt::format("{} is not a tag or commit here. {}", start, hint));
}

// Asks git describe for the nearest tag reachable from HEAD; --abbrev=0 leaves only the tag's
// name. The pattern wants a digit right after the prefix, so "app-" finds "app-1.2" but not
// "app-beta".
std::optional<std::string> last_tag_with(const fs::path& folder, std::string_view tag_prefix,
                                         std::span<const std::string> passed_over) {
  std::vector<std::string> args{"describe", "--tags", "--abbrev=0", "--match", glob_literal(tag_prefix) + "[0-9]*"};
  // Bare numeric tags count too for the usual "v" prefix.
  if (tag_prefix == "v") {
    args.push_back("--match");
    args.push_back("[0-9]*");
  }
  for (const std::string& tag : passed_over) {
    args.push_back("--exclude");
    // Escaped so that a tag holding a glob character excludes just itself.
    args.push_back(glob_literal(tag));
  }
  auto out = git(folder, std::move(args));
  // git describe fails when no tag fits, so "no tag" and "git failed" give the same empty result.
  if (!out) return std::nullopt;
  std::string tag = trimmed(*out);
  if (tag.empty()) return std::nullopt;
  return tag;
}

// Lists the tags reachable from HEAD by the same patterns as last_tag_with, in the order git
// prints them. An empty list can also mean that git failed.
std::vector<std::string> tags_with(const fs::path& folder, std::string_view tag_prefix) {
  std::vector<std::string> args{"tag", "--merged", "HEAD", "--list", glob_literal(tag_prefix) + "[0-9]*"};
  if (tag_prefix == "v") args.push_back("[0-9]*");
  std::vector<std::string> out;
  auto listed = git(folder, std::move(args));
  if (!listed) return out;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string t = trimmed(rest.substr(0, nl));
    if (!t.empty()) out.push_back(std::move(t));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// git answers through its exit status, so a failed command reads as "no". A commit counts as its
// own ancestor.
bool is_ancestor(const fs::path& folder, std::string_view first, std::string_view second) {
  if (unsafe_revision(first) || unsafe_revision(second)) return false;
  return git(folder, {"merge-base", "--is-ancestor", std::string(first), std::string(second)}).has_value();
}

Result<Changelog> changelog_for(const fs::path& folder, std::optional<std::string_view> start,
                                std::string_view tag_prefix, std::span<const std::string> passed_over) {
  std::optional<std::string> from;
  if (start) {
    std::string s = trimmed(*start);
    if (unsafe_revision(s)) return std::unexpected(unknown_start(folder, s));
    // The suffix follows an annotated tag to its commit and refuses names of other objects, such
    // as a file's blob.
    if (!git(folder, {"rev-parse", "--verify", "--quiet", s + "^{commit}"})) {
      // Inside a repository an unknown start is the person's mistake; outside
      // one the missing history is reported below.
      if (git(folder, {"rev-parse", "--git-dir"})) return std::unexpected(unknown_start(folder, s));
    }
    from = std::move(s);
  } else {
    from = last_tag_with(folder, tag_prefix, passed_over);
  }

  auto head = git(folder, {"rev-parse", "--short", "HEAD"});
  // HEAD does not resolve outside a repository or before the first commit. That is an error only
  // if the caller named a start; otherwise the result is an empty first release.
  if (!head) {
    if (start)
      return std::unexpected(msg(fmt::format("no git history in {}: {}", folder.string(), head.error().display())));
    return Changelog{std::nullopt, "", {}, true};
  }

  // Signature output is switched off because it would mix with the records parse_log reads. "-c"
  // has to stand before "log", and the closing "--" makes the "." that may follow a path, not a
  // revision.
  std::vector<std::string> args{"-c",          "log.showSignature=false",
                                "log",         "--no-merges",
                                "--no-color",  "--format=%H%x1f%an%x1f%s%x1f%b%x1e",
                                from ? *from + "..HEAD" : std::string("HEAD"), "--"};
  // A product below the repository's top folder lists only its own commits.
  if (auto prefix = git(folder, {"rev-parse", "--show-prefix"}); prefix && !text::trim_unicode(*prefix).empty())
    args.push_back(".");
  std::string output = PL_TRY(git(folder, std::move(args)));

  Changelog log;
  log.entries = parse_log(output);
  log.to = trimmed(*head);
  // Without a start the log covered all of HEAD's history, which is what marks a first release.
  log.first_release = !from.has_value();
  log.from = std::move(from);
  return log;
}

Result<Changelog> changelog_since_release(const fs::path& folder, std::optional<std::string_view> release_commit,
                                          std::string_view tag_prefix, std::span<const std::string> passed_over) {
  std::optional<std::string> tag = last_tag_with(folder, tag_prefix, passed_over);
  std::string commit = release_commit ? trimmed(*release_commit) : std::string();
  // The later of the release's commit and the last tag.
  auto choose = [&]() -> std::optional<std::string> {
    // Also the way out when no release commit was given, since commit is then empty.
    if (unsafe_revision(commit)) return tag;
    auto verified = git(folder, {"rev-parse", "--verify", "--quiet", commit + "^{commit}"});
    if (!verified) return tag;
    // A commit that is no longer in HEAD's history, for example after a rebase, gives way to the
    // tag.
    if (!is_ancestor(folder, commit, "HEAD")) return tag;
    if (!tag) return commit;
    auto resolved = git(folder, {"rev-parse", *tag + "^{commit}"});
    // When both name the same commit the tag wins, so that the changelog starts from a readable
    // name.
    if (resolved && *resolved == *verified) return tag;
    // With the tag at commit A and the release at a later commit B, B wins; if the tag does not
    // lead to the release commit, the tag is kept.
    return is_ancestor(folder, *tag, commit) ? std::optional<std::string>(commit) : tag;
  };
  std::optional<std::string> start = choose();
  // choose is empty only if there was no tag, so the search is repeated with the same arguments
  // and the notes cover the whole history.
  if (!start) return changelog_for(folder, std::nullopt, tag_prefix, passed_over);
  return changelog_for(folder, std::string_view(*start), tag_prefix);
}

std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  auto first = static_cast<unsigned char>(s[0]);
  if (first < 0x80) return text::ascii_upper(s[0]) + std::string(s.substr(1));
  // decode_at moves i past the first character, so the cut does not split its bytes: "élan" is
  // divided after two.
  size_t i = 0;
  text::decode_at(s, i);
  return text::unicode_upper(s.substr(0, i)) + std::string(s.substr(i));
}

// Puts a backslash before each glob character: "v[1]*" becomes "v\[1]\*". The "]" needs none once
// its "[" is escaped.
std::string glob_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string render_markdown(const Changelog& log, std::string_view first_label, std::string_view second_label) {
  std::string out = fmt::format("## {} ({})\n", first_label, second_label);
  if (log.first_release) out += "\nFirst release.\n";
  std::array<std::vector<std::string>, kTitles.size()> lines;
  for (const Entry& e : log.entries) {
    int at = section_of(e.kind);
    if (at < 0) continue;
    std::string line = "- ";
    if (e.scope) line += fmt::format("**{}:** ", *e.scope);
    line += capitalize(e.text);
    // Entries hold the full hash, shortened to seven characters here. A first release omits
    // hashes.
    if (!log.first_release) line += fmt::format(" ({})", std::string_view(e.hash).substr(0, 7));
    lines[static_cast<size_t>(at)].push_back(std::move(line));
  }
  // Section 4 is called "Other" only next to one of the first four; alone it becomes "Changes".
  const bool notable = !lines[0].empty() || !lines[1].empty() || !lines[2].empty() || !lines[3].empty();
  bool wrote = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    std::string_view title = k == 4 && !notable ? std::string_view("Changes") : kTitles[k];
    out += fmt::format("\n### {}\n\n", title);
    for (const auto& l : lines[k]) {
      out += l;
      out += '\n';
    }
    wrote = true;
  }
  // Covers a log that is empty or holds only kinds section_of leaves out. A first release already
  // has its own sentence.
  if (!wrote && !log.first_release) out += "\nNo notable changes.\n";
  return out;
}

}  // namespace pl::release::changelog
