#include "pl/publish/site_files.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/secret_scan.hpp"
#include "pl/publish/stage.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"

namespace pl::publish::site_files {

namespace {

constexpr std::chrono::seconds kGitLimit{60};
// A plan lists every file it sends up to this many; past it, the web's own
// files are counted, not named.
constexpr size_t kListedWhole = 100;
constexpr size_t kLeftOutShown = 8;
// Files the scan cannot judge, named one by one in the plan's first note.
constexpr size_t kDoubtsShown = 20;
// Shorter stored values would match ordinary text.
constexpr size_t kShortestStored = 8;

// Dot-files a site needs; a project a host builds also keeps the few its build reads.
constexpr std::string_view kServedDots[] = {".well-known", ".htaccess"};
constexpr std::string_view kBuiltDots[] = {".nvmrc",  ".node-version", ".python-version", ".ruby-version",
                                           ".tool-versions", ".babelrc", ".browserslistrc", ".postcssrc",
                                           ".swcrc",  ".vercelignore"};
constexpr std::string_view kVcs[] = {".git", ".hg", ".svn"};
// Between a link and where it leads, in what is left out.
constexpr std::string_view kLinkArrow = "\u2192";

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The path as a sentence can show it: control characters written as escapes
// by the one rule every shown text follows.
std::string shown(std::string_view path) { return text::terminal_safe(path); }

bool breaks_name(std::string_view name) { return !text::is_utf8(name) || common::breaks_line(name); }

// The folder as sentences name it: a release's files by their release, never the private copy they are in.
std::string named(std::string_view folder, std::string_view release) {
  return release.empty() ? shown(folder) : fmt::format("the files of {}", release);
}

// What a browser takes as it is: pages, styles, scripts and their maps,
// images, fonts, media and the files a site names itself by. Anything else
// (data, settings, text, archives) is named in the plan however many files go.
constexpr std::string_view kWebEndings[] = {
    ".html", ".htm",  ".xhtml", ".css",  ".js",   ".mjs",  ".cjs",   ".map",  ".wasm", ".webmanifest",
    ".png",  ".jpg",  ".jpeg",  ".gif",  ".webp", ".avif", ".svg",   ".ico",  ".bmp",  ".apng",
    ".woff", ".woff2", ".ttf",  ".otf",  ".eot",  ".mp4",  ".webm",  ".ogg",  ".ogv",  ".oga",
    ".mp3",  ".wav",  ".m4a",   ".aac",  ".flac", ".opus", ".mov",   ".m4v",  ".vtt"};
constexpr std::string_view kWebNames[] = {"robots.txt", "humans.txt", "ads.txt", "app-ads.txt", "sitemap.xml",
                                          "manifest.json", "browserconfig.xml"};

bool web_file(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  const std::string name = text::to_ascii_lower(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (one_of(name, kWebNames)) return true;
  return std::ranges::any_of(kWebEndings, [&](std::string_view e) { return std::string_view(name).ends_with(e); });
}

// Words of a name a person would want to see before the file goes, though
// the name alone does not stop it ("env.js", "api-keys.html", "id_rsa.pub").
constexpr std::string_view kSecretWords[] = {
    "env",      "dotenv",  "environment", "environments", "secret",  "secrets",  "credential", "credentials",
    "password", "passwords", "passwd",    "htpasswd",     "token",   "tokens",   "key",        "keys",
    "apikey",   "apikeys", "private",     "privkey",      "keystore", "keychain", "vault",     "gpg",
    "pgp",      "kdbx"};

using secret_scan::secret_name;
using secret_scan::undecorated;

// Whether a path that is sent has a part a person would look at twice: a
// word of kSecretWords, or a name that starts as an SSH key's does.
bool named_like_secret(std::string_view rel) {
  const std::string lower = text::to_ascii_lower(rel);
  const std::string_view path = lower;
  for (size_t start = 0; start <= path.size();) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = undecorated(path.substr(start, slash - start));
    start = slash + 1;
    if (part.starts_with("id_") || secret_name(part)) return true;
    for (size_t w = 0; w < part.size();) {
      while (w < part.size() && !std::isalnum(static_cast<unsigned char>(part[w]))) ++w;
      size_t end = w;
      while (end < part.size() && std::isalnum(static_cast<unsigned char>(part[end]))) ++end;
      if (end > w && one_of(part.substr(w, end - w), kSecretWords)) return true;
      w = end;
    }
  }
  return false;
}

// Undoes git's quoting of a path ("\"", "\\", "\t", "\n" and octal bytes).
std::string unquoted(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::string(line);
  line = line.substr(1, line.size() - 2);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      default:
        if (c >= '0' && c <= '7' && i + 2 < line.size()) {
          out += static_cast<char>(((c - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0'));
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool in_repository(fs::path dir) {
  for (dir = common::canon_lenient(dir);; dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / ".git", ec))) return true;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
  }
}

// What git ignores inside the folder: untracked paths its ignore files name,
// folders with a final "/". None when git says nothing about what is inside:
// no repository, or a folder ignored as a whole (a build's output).
// git in the folder, its output lines kept and the last line of its errors.
struct GitLines {
  Result<runner::RunOutcome> ran;
  std::vector<std::string> out;
  std::string err;
};
GitLines git_lines(const fs::path& folder, std::vector<std::string> args) {
  runner::RunOptions opts;
  opts.timeout = kGitLimit;
  GitLines g{runner::RunOutcome{}, {}, {}};
  g.ran = runner::run(model::CommandSpec::git(std::move(args)), folder, std::move(opts), [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::out) g.out.push_back(line.text);
    if (line.stream == runner::Stream::err) g.err = line.text;
  });
  return g;
}

Result<std::optional<std::set<std::string>>> ignored_by_git(const fs::path& folder, std::string_view label,
                                                            std::string_view release) {
  auto [ran, out, err] = git_lines(
      folder, {"-c", "core.quotePath=false", "ls-files", "--others", "--ignored", "--exclude-standard", "--directory"});
  const auto refused = [&](std::string why) -> Error {
    return msg(fmt::format("{}: git could not say what .gitignore leaves out of {} ({}), so nothing is sent.", label,
                           named(common::p(folder), release), why));
  };
  if (!ran) {
    if (!in_repository(folder)) return std::nullopt;
    return std::unexpected(refused(ran.error().display()));
  }
  if (!ran->ok()) {
    if (err.find("not a git repository") != std::string::npos) return std::nullopt;
    if (ran->timed_out) return std::unexpected(refused("it took longer than a minute"));
    return std::unexpected(refused(err.empty() ? exit_text(ran->code, ran->signal) : err));
  }
  std::set<std::string> paths;
  for (const auto& line : out) {
    if (line.empty()) continue;
    std::string path = unquoted(line);
    if (path == "./") return std::nullopt;
    paths.insert(std::move(path));
  }
  return paths;
}

// Which of the paths (inside the folder) git tracks; none outside a
// repository or when git cannot say.
std::set<std::string> tracked_by_git(const fs::path& folder, const std::vector<std::string>& paths) {
  std::vector<std::string> args{"-c", "core.quotePath=false", "--literal-pathspecs", "ls-files", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto [ran, out, err] = git_lines(folder, std::move(args));
  std::set<std::string> tracked;
  if (!ran || !ran->ok()) return tracked;
  for (const auto& line : out)
    if (!line.empty()) tracked.insert(unquoted(line));
  return tracked;
}

struct Walk {
  const Folder& folder;
  std::string_view label;
  const std::vector<std::string>* stored;  // null: list only, no digests or scans
  fs::path root;
  std::optional<std::set<std::string>> ignored;
  Selection out;
  // Files that must not go, by their names or what they hold: all are named
  // in one refusal at the end, so one run shows every one.
  struct Secret {
    std::string rel;
    std::string inside;  // a member of the archive `rel` is, or empty
    std::string why;     // "an environment file", "a private key"
    secret_scan::Said said;
    // As a sentence names it: "backup.zip:.env".
    std::string path(std::string_view of) const {
      return shown(of) + (inside.empty() ? "" : ":" + shown(inside));
    }
    // "holds a private key", "an environment file", "a damaged archive (…)"
    std::string what() const { return (said == secret_scan::Said::holds ? "holds " : "") + why; }
    std::string sentence(std::string_view of) const {
      using enum secret_scan::Said;
      if (said == holds) return fmt::format("{} holds {}.", path(of), why);
      if (said == named) return fmt::format("{} looks like {}, a secret that must not go to a server.", path(of), why);
      return fmt::format("{} is {}, so it cannot go unscanned.", path(of), why);
    }
  };
  std::vector<Secret> secrets;
  secret_scan::Reader* reader = nullptr;

  Error stop(std::string_view rel, std::string_view why) const {
    if (!folder.release.empty()) {
      // A past release cannot be mended: what stops it is said, without the advice to change the folder.
      const size_t end = why.find(". ");
      return msg(fmt::format("{}: the files of {} cannot be sent again as they were: {} {}", label, folder.release,
                             shown(rel), end == std::string_view::npos ? why : why.substr(0, end + 1)));
    }
    return msg(fmt::format("{}: {} {} Nothing is sent.", label, shown(common::p(root / rel)), why));
  }

  // The one refusal for the secrets found. A file git already tracks is sent
  // whatever .gitignore says, so it is told to leave the index first.
  Error secrets_refusal() const {
    const auto each_of = [&] {
      std::string each;
      for (const auto& s : secrets) each += fmt::format("{}{} ({})", each.empty() ? "" : ", ", s.path(s.rel), s.what());
      return each;
    };
    if (!folder.release.empty()) {
      // A past release cannot be mended: what stops it is said, without advice.
      const Secret& s = secrets.front();
      return msg(fmt::format("{}: the files of {} cannot be sent again as they were: {}", label, folder.release,
                             secrets.size() > 1 ? fmt::format("{} files must not go to a server: {}.", secrets.size(),
                                                              each_of())
                                                : s.sentence(s.rel)));
    }
    // The files themselves, each once: an archive may hold several secrets.
    std::vector<std::string> rels;
    for (const auto& s : secrets)
      if (std::find(rels.begin(), rels.end(), s.rel) == rels.end()) rels.push_back(s.rel);
    const std::set<std::string> tracked = tracked_by_git(root, rels);
    std::vector<std::string> kept, loose;
    for (const auto& rel : rels) (tracked.contains(rel) ? kept : loose).push_back(rel);
    const std::string where = shown(common::p(root));
    const auto list = [](const std::vector<std::string>& rels) {
      std::string out;
      for (size_t i = 0; i < rels.size(); ++i)
        out += (i == 0 ? "" : i + 1 == rels.size() ? " and " : ", ") + shown(rels[i]);
      return out;
    };
    std::string command = "git rm --cached";
    if (std::any_of(kept.begin(), kept.end(), [](const std::string& rel) { return rel.starts_with('-'); }))
      command += " --";
    for (const auto& rel : kept) command += " " + shown(model::quote(rel));
    const bool one = secrets.size() == 1;
    const bool one_file = rels.size() == 1;
    const Secret& first = secrets.front();
    using enum secret_scan::Said;
    // What to take out, and from where: secrets in a file's bytes, or members of an archive.
    const bool taken_out = one_file && std::ranges::all_of(secrets, [](const Secret& s) {
                             return s.said == holds || !s.inside.empty();
                           });
    const std::string_view from = first.inside.empty() ? "file" : "archive";
    const std::string_view them = one ? "it" : "them";
    const std::string said = one ? first.sentence(common::p(root / first.rel))
                                 : fmt::format("{} files in {} must not go to a server: {}.", secrets.size(), where,
                                               each_of());
    std::string advice;
    if (one_file && loose.size() == 1)
      advice = taken_out ? fmt::format("Take {0} out of the {1}, or leave the {1} out of the site (.gitignore).", them, from)
               : first.said == is ? fmt::format("Leave it out of the site (.gitignore) or move it out of {}.", where)
                                  : fmt::format("Add it to .gitignore or move it out of {}.", where);
    else if (!loose.empty())
      advice = fmt::format("Add {} to .gitignore or move {} out of the folder.", kept.empty() ? "them" : list(loose),
                           loose.size() == 1 ? "it" : "them");
    if (!kept.empty()) {
      const bool it = kept.size() == 1;
      const std::string whom = one_file ? "it" : loose.empty() ? "them" : list(kept);
      advice += fmt::format("{}Git already tracks {}, so .gitignore alone cannot leave {} out: run {} in {}, then add "
                            "{} to .gitignore (earlier commits still hold {}).",
                            advice.empty() ? "" : " ", whom, it ? "it" : "them", command, where, it ? "it" : "them",
                            it ? "it" : "them");
      if (taken_out)
        advice = fmt::format("Take {0} out of the {1}, or leave the {1} out of the site: ", them, from) + advice;
    }
    return msg(fmt::format("{}: {} {} Nothing is sent.", label, said, advice));
  }

  // Where a link that leads to nothing would lead, as a path inside the
  // folder; none when that is outside it.
  std::optional<std::string> lexical_target(const fs::path& link, std::string_view rel) const {
    std::error_code ec;
    const fs::path to = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    fs::path inside;
    if (to.is_absolute()) {
      auto stripped = fsx::strip_prefix(to.lexically_normal(), root);
      if (!stripped) return std::nullopt;
      inside = *stripped;
    } else {
      inside = (fs::path(rel).parent_path() / to).lexically_normal();
    }
    const std::string out = inside.generic_string();
    if (out.empty() || out == "." || out == ".." || out.starts_with("../") || inside.is_absolute()) return std::nullopt;
    return out;
  }

  // Whether git would leave the path out, though nothing is there.
  bool git_ignores(const std::string& rel) const {
    if (!ignored) return false;
    const auto ran = git_lines(root, {"check-ignore", "-q", "--", rel}).ran;
    return ran && ran->ok();
  }

  bool dot_kept(std::string_view name) const {
    if (one_of(name, kServedDots)) return true;
    return folder.use == Use::built && one_of(name, kBuiltDots);
  }

  // Whether a path inside the folder (parts joined by "/") is one the walk
  // would not send: in a version-control folder, ignored by git (itself or
  // a folder it is in), a dot-file left out, or named like a secret. A link
  // is judged by where it leads, so it never carries out what is left out.
  bool left_out_path(std::string_view rel) const {
    std::string prefix;
    std::string_view last;
    for (size_t start = 0; start <= rel.size();) {
      const size_t slash = std::min(rel.find('/', start), rel.size());
      const std::string_view part = rel.substr(start, slash - start);
      start = slash + 1;
      if (part.empty()) continue;
      prefix += (prefix.empty() ? "" : "/") + std::string(part);
      if (one_of(part, kVcs)) return true;
      if (ignored && (ignored->contains(prefix) || ignored->contains(prefix + "/"))) return true;
      if (part.starts_with('.') && !dot_kept(part)) return true;
      last = part;
    }
    return secret_name(last).has_value();
  }

  Status file(const fs::path& path, const std::string& rel, uint64_t size) {
    File f{rel, size, {}};
    if (stored) {
      // One read gives the digest the request keeps and the scan, so what is
      // approved and later sent is exactly what was scanned.
      auto scanned = reader->scan(path, fs::path(rel).filename().native(), *stored);
      if (!scanned) return std::unexpected(stop(rel, fmt::format("cannot be read ({}).", scanned.error().display())));
      if (!scanned->steady)
        return std::unexpected(stop(rel, "changed while it was read, so what it holds is not known. Ask for the "
                                         "publish again once nothing writes to it."));
      f.sha256 = std::move(scanned->sha256);
      f.size = scanned->size;
      bool refused = false;
      for (auto& found : scanned->found) {
        if (found.tier == secret_scan::Tier::certain) {
          secrets.push_back({rel, std::move(found.where), std::move(found.why), found.said});
          refused = true;
        } else {
          out.doubts.push_back({found.where.empty() ? rel : rel + ":" + found.where, std::move(found.why)});
        }
      }
      if (refused) return ok();
    } else if (::access(path.c_str(), R_OK) != 0) {
      return std::unexpected(stop(rel, fmt::format("cannot be read ({}).", last_os_error().display())));
    }
    out.files.push_back(std::move(f));
    return ok();
  }

  Status entry(const fs::path& path, const std::string& rel) {
    const std::string name = path.filename().native();
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(stop(rel, fmt::format("cannot be read ({}).", ec.message())));
    const bool dir = fs::is_directory(st);
    if (one_of(name, kVcs)) {
      out.left_out.push_back(rel);
      return ok();
    }
    if (ignored && (ignored->contains(rel) || ignored->contains(rel + "/"))) {
      out.left_out.push_back(rel + " (ignored by git)");
      return ok();
    }
    if (auto why = secret_name(name); why && !dir) {
      secrets.push_back({rel, {}, std::string(*why), secret_scan::Said::named});
      return ok();
    }
    if (name.starts_with('.') && !dot_kept(name)) {
      out.left_out.push_back(rel);
      return ok();
    }
    if (breaks_name(name))
      return std::unexpected(stop(rel, "has a line break, another control character or bytes that are not UTF-8 in "
                                       "its name, so it cannot be sent as it is. Rename it."));
    if (fs::is_symlink(st)) {
      const fs::path to = fs::canonical(path, ec);
      if (ec) {
        // Nothing there goes nowhere; it only decides whether the link is
        // one that stays behind anyway (a .env a commit does not hold).
        const auto lexical = lexical_target(path, rel);
        if (!lexical) {
          out.left_out.push_back(fmt::format("{} {} {} (a link out of the folder)", rel, kLinkArrow,
                                             common::p(fs::read_symlink(path, ec))));
          return ok();
        }
        if (left_out_path(*lexical) || git_ignores(*lexical)) {
          out.left_out.push_back(fmt::format("{} {} {} (a link to a left-out file)", rel, kLinkArrow, *lexical));
          return ok();
        }
        return std::unexpected(stop(rel, "is a link that leads nowhere. Remove it or point it at a file."));
      }
      // A link goes only where a file of its own would: what it leads to
      // must pass every rule above, or the link stays behind, listed.
      const auto inner = fsx::strip_prefix(to, root);
      if (!inner) {
        out.left_out.push_back(fmt::format("{} {} {} (a link out of the folder)", rel, kLinkArrow, common::p(to)));
        return ok();
      }
      if (const std::string to_rel = inner->generic_string(); !to_rel.empty() && left_out_path(to_rel)) {
        out.left_out.push_back(fmt::format("{} {} {} (a link to a left-out file)", rel, kLinkArrow, to_rel));
        return ok();
      }
      const auto target = fs::status(to, ec);
      if (ec || !fs::is_regular_file(target))
        return std::unexpected(stop(rel, "is a link to a folder. Put the folder itself there or remove the link."));
      return file(to, rel, fs::file_size(to, ec));
    }
    if (dir) return folder_at(path, rel);
    if (!fs::is_regular_file(st))
      return std::unexpected(stop(rel, "is neither a file nor a folder (a pipe, a socket or a device)."));
    return file(path, rel, fs::file_size(path, ec));
  }

  Status folder_at(const fs::path& dir, const std::string& rel) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return std::unexpected(stop(rel, fmt::format("cannot be read ({}).", ec.message())));
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& e : entries) {
      const std::string name = e.filename().native();
      PL_TRY(entry(e, rel.empty() ? name : rel + "/" + name));
    }
    return ok();
  }
};

Result<Selection> walk(const Folder& folder, std::string_view label, const std::vector<std::string>* stored) {
  std::error_code ec;
  if (!fs::is_directory(folder.path, ec))
    return std::unexpected(msg(fmt::format("{}: {} is not a folder, so there is nothing to send. Build the site "
                                           "first, or name its folder.",
                                           label, shown(common::p(fsx::lexical(folder.path))))));
  secret_scan::Reader reader;
  Walk w{folder, label, stored, fs::canonical(folder.path, ec),
         PL_TRY(ignored_by_git(folder.path, label, folder.release)), {}, {}, &reader};
  if (ec) return std::unexpected(msg(fmt::format("{}: cannot read {}: {}", label, common::p(folder.path), ec.message())));
  // A folder whose every entry git ignores ("dist/*") is a build's output as
  // much as one ignored whole: .gitignore says nothing about which of its files go.
  if (w.ignored && !w.ignored->empty()) {
    bool all = true, any = false;
    for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (one_of(name, kVcs)) continue;
      any = true;
      if (!w.ignored->contains(name) && !w.ignored->contains(name + "/")) all = false;
    }
    if (any && all) w.ignored.reset();
  }
  // Kept and shown as a person writes the folder: "site/." or "site/" names it as "site" does.
  w.out.folder = common::p(fsx::lexical(folder.path));
  w.out.use = folder.use;
  w.out.release = folder.release;
  PL_TRY(w.folder_at(folder.path, ""));
  if (!w.secrets.empty()) return std::unexpected(w.secrets_refusal());
  std::sort(w.out.files.begin(), w.out.files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (w.out.files.empty()) {
    std::string left;
    if (!w.out.left_out.empty()) left = " (everything in it is left out: " + fmt::format("{}", w.out.left_out.front()) +
                                        (w.out.left_out.size() > 1 ? " and more)" : ")");
    return std::unexpected(
        msg(fmt::format("{}: {} has no files to send{}.", label, named(w.out.folder, w.out.release), left)));
  }
  return std::move(w.out);
}

std::vector<std::string> usable(const std::vector<std::string>& stored) {
  std::vector<std::string> out;
  for (const auto& value : stored)
    for (auto& part : runner::secret_parts(text::trim_unicode(value)))
      if (part.size() >= kShortestStored) out.push_back(std::move(part));
  return out;
}

Error changed(const Selection& approved, std::string_view label, std::string_view what) {
  if (!approved.release.empty())
    return msg(fmt::format("{}: {} in {} since you approved this, so nothing was sent. Ask for it again to see what "
                           "goes now.",
                           label, what, named(approved.folder, approved.release)));
  return msg(fmt::format("{}: {} in {} after you approved the publish, so nothing was sent. Ask for the publish "
                         "again to see what goes now.",
                         label, what, shown(approved.folder)));
}

// The folder's files as they are now against the approved ones: names and sizes.
Status same_listing(const Selection& approved, std::string_view label) {
  const Selection now = PL_TRY(walk(Folder{approved.folder, approved.use, approved.release}, label, nullptr));
  for (const auto& f : approved.files) {
    auto it = std::find_if(now.files.begin(), now.files.end(), [&](const File& n) { return n.path == f.path; });
    if (it == now.files.end()) return std::unexpected(changed(approved, label, shown(f.path) + " is gone"));
    if (it->size != f.size) return std::unexpected(changed(approved, label, shown(f.path) + " changed"));
  }
  for (const auto& n : now.files)
    if (std::none_of(approved.files.begin(), approved.files.end(), [&](const File& f) { return f.path == n.path; }))
      return std::unexpected(changed(approved, label, shown(n.path) + " was added"));
  return ok();
}

Status copy_each(const Selection& approved, std::string_view label, const fs::path& target,
                 const std::vector<std::string>& skip) {
  PL_TRY(same_listing(approved, label));
  const fs::path from(approved.folder);
  for (const auto& f : approved.files) {
    if (std::find(skip.begin(), skip.end(), f.path) != skip.end()) continue;
    const fs::path to = target / f.path;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // Whatever stood there (a link among them) is replaced, never written through.
    if (!ec && ::unlink(to.c_str()) != 0 && errno != ENOENT) ec = std::error_code(errno, std::generic_category());
    const auto could_not = [&](std::string_view why) {
      return msg(fmt::format("{}: could not copy {}: {}. Nothing was sent.", label,
                             approved.release.empty() ? shown(common::p(from / f.path))
                                                      : shown(f.path) + " of " + named(approved.folder, approved.release),
                             why));
    };
    if (ec) return std::unexpected(could_not(ec.message()));
    // The file as it leads (a link inside the folder goes as its file), its
    // digest taken from the copy, which is what is sent.
    auto copied = stage::copy_file(from / f.path, to);
    if (!copied && copied.error().fault != stage::Fault::changed) return std::unexpected(could_not(copied.error().why));
    if (!copied || copied->sha256 != f.sha256) {
      // Bytes that were not approved never stay where they were to go.
      if (copied) ::unlink(to.c_str());
      return std::unexpected(changed(approved, label, shown(f.path) + " changed"));
    }
  }
  return ok();
}

}  // namespace

uint64_t Selection::bytes() const {
  uint64_t n = 0;
  for (const auto& f : files) n += f.size;
  return n;
}

Result<Selection> select(const Folder& folder, std::string_view label, const std::vector<std::string>& stored) {
  const auto values = usable(stored);
  return walk(folder, label, &values);
}

void size_as_sent(std::vector<model::Artifact>& files) {
  for (auto& a : files) {
    if (a.kind != "web" || !fsx::is_dir(a.path)) continue;
    // Listed only: a file that would stop the publish says so when it is filed.
    if (auto sent = walk(Folder{a.path}, "", nullptr)) a.size = sent->bytes();
  }
}

std::vector<std::string> notes(const Selection& selection) {
  // Every file, or past a hundred every one that is not of the web's own
  // kinds and every one named like a secret: a person checks those before
  // they go, and nothing that looks like data or settings hides in a count.
  const bool whole = selection.files.size() <= kListedWhole;
  std::string first;
  size_t more = 0;
  for (const auto& f : selection.files) {
    if (!whole && web_file(f.path) && !named_like_secret(f.path)) {
      ++more;
      continue;
    }
    first += (first.empty() ? "" : ", ") + shown(f.path);
  }
  if (more) first += fmt::format(" and {} more", more);
  std::vector<std::string> out{fmt::format("Sends {} ({}) from {}: {}.", text::count(selection.files.size(), "file"),
                                           common::size(selection.bytes()), shown(selection.folder), first)};
  if (!selection.left_out.empty()) {
    // Links left out are always named: a person may expect them to go.
    std::string left;
    size_t plain = 0, cut = 0;
    for (const auto& entry : selection.left_out) {
      const bool link = entry.find(kLinkArrow) != std::string::npos;
      if (!link && plain >= kLeftOutShown) {
        ++cut;
        continue;
      }
      if (!link) ++plain;
      left += (left.empty() ? "" : ", ") + shown(entry);
    }
    if (cut) left += fmt::format(" and {} more", cut);
    out.push_back(fmt::format("Left out: {}.", left));
  }
  return out;
}

std::optional<std::string> doubts_note(const Selection& selection) {
  if (selection.doubts.empty()) return std::nullopt;
  std::string each;
  size_t shown_count = 0;
  for (const auto& d : selection.doubts) {
    if (shown_count == kDoubtsShown) break;
    each += fmt::format("{}{}: {}", each.empty() ? "" : "; ", shown(d.path), shown(d.why));
    ++shown_count;
  }
  if (selection.doubts.size() > shown_count) each += fmt::format("; and {} more", selection.doubts.size() - shown_count);
  return fmt::format("Look at these before you approve; the scan cannot tell whether they hold secrets: {}.", each);
}

Status prepare(const Destination& kind, PublishInput& input, const std::vector<std::string>& stored) {
  const auto folder = kind.site_folder(input);
  if (!folder) return ok();
  input.sends = PL_TRY(select(*folder, input.config.label, stored));
  return ok();
}

Result<std::optional<Selection>> planned(const Destination& kind, const PublishInput& input) {
  const auto folder = kind.site_folder(input);
  if (!folder) return std::nullopt;
  if (input.sends && fsx::same_components(fs::path(input.sends->folder), folder->path)) return input.sends;
  return PL_TRY(select(*folder, input.config.label, {}));
}

Result<std::optional<Selection>> approved(const Destination& kind, const PublishInput& input) {
  const auto folder = kind.site_folder(input);
  if (!folder) return std::nullopt;
  if (!input.sends || !fsx::same_components(fs::path(input.sends->folder), folder->path))
    return std::unexpected(msg(fmt::format("{}: this request does not list the files of {} it would send, so "
                                           "nothing was sent. Ask for the publish again.",
                                           input.config.label, shown(common::p(folder->path)))));
  return input.sends;
}

Copy::Copy(Copy&& other) noexcept
    : root_(std::exchange(other.root_, fs::path())), path_(std::exchange(other.path_, fs::path())) {}

Copy& Copy::operator=(Copy&& other) noexcept {
  if (this != &other) {
    Copy gone(std::move(*this));
    root_ = std::exchange(other.root_, fs::path());
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

Copy::~Copy() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

Result<Copy> copy_approved(const Selection& approved, std::string_view label, std::string_view name,
                           const std::vector<std::string>& skip) {
  auto dir = PL_TRY(common::SecretDir::create());
  const std::string part = name.empty() || name == "." || name == ".." ? std::string("site") : std::string(name);
  // The copy owns the private folder from here on.
  const fs::path root = dir.release();
  Copy copy(root, root / part);
  std::error_code ec;
  fs::create_directories(copy.path(), ec);
  if (ec) return std::unexpected(msg(fmt::format("{}: could not make a private copy: {}", label, ec.message())));
  PL_TRY(copy_each(approved, label, copy.path(), skip));
  return copy;
}

Result<Copy> exported(const fs::path& folder, std::string_view rev, std::string_view label) {
  const auto git_in = [&](const fs::path& cwd, std::vector<std::string> args,
                          const std::optional<fs::path>& index) -> Result<std::string> {
    auto cmd = model::CommandSpec::git(std::move(args));
    if (index) cmd.env["GIT_INDEX_FILE"] = common::p(*index);
    return runner::capture(cmd, cwd, kGitLimit);
  };
  const auto git = [&](std::vector<std::string> args, const std::optional<fs::path>& index) {
    return git_in(folder, std::move(args), index);
  };
  const std::string shown_folder = shown(common::p(folder));
  auto prefix = git({"rev-parse", "--show-prefix"}, std::nullopt);
  if (!prefix)
    return std::unexpected(msg(fmt::format("{}: {} is in no git repository, so the files of {} cannot be found again.",
                                           label, shown_folder, rev)));
  if (rev.empty() || rev.starts_with('-'))
    return std::unexpected(msg(fmt::format("{}: \"{}\" names no commit.", label, rev)));
  auto commit = git({"rev-parse", "--verify", "--quiet", std::string(rev) + "^{commit}"}, std::nullopt);
  if (!commit || commit->empty())
    return std::unexpected(
        msg(fmt::format("{}: the repository of {} has no commit {}, so its files cannot be found again.", label,
                        shown_folder, rev)));
  std::string inner = *prefix;
  while (inner.ends_with('/')) inner.pop_back();
  const std::string tree = *commit + ":" + inner;
  if (!git({"cat-file", "-e", tree}, std::nullopt))
    return std::unexpected(msg(fmt::format(
        "{}: {} was not in the repository at {} (a build's output is not kept there), so its files cannot be sent "
        "again. Check out {}, build it and publish it again.",
        label, shown_folder, rev, rev)));
  const fs::path objects = fs::path(PL_TRY(git({"rev-parse", "--path-format=absolute", "--git-path", "objects"}, {})));
  const fs::path exclude =
      fs::path(PL_TRY(git({"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"}, {})));

  auto dir = PL_TRY(common::SecretDir::create());
  const fs::path root = dir.release();
  // The files sit in a repository of their own, laid out as the project's
  // is, that borrows its objects and holds the commit in its index: git
  // then answers for them as for a clean checkout of that commit (what it
  // tracks, its .gitignore files above and inside the folder), so the
  // selection made of them is the one their publish made.
  const fs::path top = root / "files";
  Copy copy(root, inner.empty() ? top : top / inner);
  std::error_code ec;
  fs::create_directories(copy.path(), ec);
  if (ec) return std::unexpected(msg(fmt::format("{}: could not make a private copy: {}", label, ec.message())));
  PL_TRY(git_in(root, {"init", "--quiet", "--template=", common::p(top)}, std::nullopt));
  const fs::path own = top / ".git";
  fs::create_directories(own / "objects" / "info", ec);
  fs::create_directories(own / "info", ec);
  PL_TRY(store::write_atomic(own / "objects" / "info" / "alternates", common::p(objects) + "\n", store::Reach::owner));
  if (auto rules = fsx::read_if_exists(exclude); rules && *rules)
    PL_TRY(store::write_atomic(own / "info" / "exclude", **rules, store::Reach::owner));
  PL_TRY(git_in(top, {"read-tree", *commit}, std::nullopt));
  // The .gitignore files of the folders above, which git reads for the folder too.
  std::vector<std::string> above;
  for (std::string at = inner; !at.empty();) {
    const size_t slash = at.rfind('/');
    at = slash == std::string::npos ? std::string() : at.substr(0, slash);
    const std::string file = at.empty() ? ".gitignore" : at + "/.gitignore";
    if (git_in(top, {"cat-file", "-e", *commit + ":" + file}, std::nullopt)) above.push_back(file);
  }
  if (!above.empty()) {
    std::vector<std::string> args = {"checkout-index", "--force", "--"};
    args.insert(args.end(), above.begin(), above.end());
    PL_TRY(git_in(top, std::move(args), std::nullopt));
  }
  // The folder's own files through a private index, so no index is touched but this one.
  const fs::path index = root / "index";
  PL_TRY(git_in(top, {"read-tree", tree}, index));
  PL_TRY(git_in(top, {"checkout-index", "--all", "--force", "--prefix=" + common::p(copy.path()) + "/"}, index));
  fs::remove(index, ec);
  return copy;
}

Status copy_into(const Selection& approved, std::string_view label, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(msg(fmt::format("could not make {}: {}", common::p(target), ec.message())));
  return copy_each(approved, label, target, {});
}

}  // namespace pl::publish::site_files
