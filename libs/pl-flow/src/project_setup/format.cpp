// The setup file's records, its text, and the two path rules that turn paths
// inside the project into the file's relative form and back.
#include <fmt/format.h>

#include <system_error>

#include "pl/flow/project_setup.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"

namespace pl::flow::project_setup {

std::string file_text(const ProjectSetup& setup) { return json::to_pretty(setup) + "\n"; }

Result<ProjectSetup> parse(std::string_view text) { return json::from_text<ProjectSetup>(text); }

// Strips names off the end until a parent resolves, then puts them back unresolved, so a file that
// does not exist yet can still be compared. With /a a link to /x and nothing below it, /a/b/c
// drops c, then b, and becomes /x/b/c.
fs::path canon_lenient(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return resolved;
  std::vector<fs::path> dropped;
  fs::path at = path;
  while (true) {
    if (!at.has_relative_path() && at.has_root_path()) return path;  // a root that did not resolve
    fs::path name = at.filename();
    fs::path parent = at.parent_path();
    // A relative path whose first folder does not resolve ends here and comes back as given.
    if (parent.empty() || parent == at) return path;
    dropped.push_back(name);
    at = parent;
    resolved = fs::canonical(at, ec);
    if (!ec) break;
  }
  // The names were collected deepest first, so they go back in reverse.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) resolved /= *it;
  return resolved;
}

namespace {

// The components of `path` after `prefix`, or none when `prefix` is not a
// whole-component prefix of it.
std::optional<std::vector<fs::path>> after_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    // Comparing whole components keeps /a/project from counting as inside /a/proj, which a plain
    // string prefix would allow.
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  // An empty list means both paths are the same place, unlike nullopt, which means outside.
  std::vector<fs::path> rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest.push_back(*p);
  return rest;
}

}  // namespace

// Both sides are resolved first, so a link in either spelling does not hide the match. The root
// itself gives nullopt.
std::optional<std::string> to_rel(const fs::path& root, const fs::path& path) {
  auto rest = after_prefix(canon_lenient(root), canon_lenient(path));
  if (!rest || rest->empty()) return std::nullopt;
  std::string out;
  for (const auto& part : *rest) {
    if (!out.empty()) out += '/';
    out += text::from_utf8_lossy(part.native());
  }
  return out;
}

Result<fs::path> from_rel(const fs::path& root, std::string_view rel) {
  auto refused = [&] { return std::unexpected(msg(fmt::format("{} points outside the project; it was not used.", rel))); };
  const fs::path given(rel);
  // A leading ~ is an ordinary name to fs::path, so it needs its own test.
  if (text::trim_unicode(rel).empty() || rel.starts_with('~') || given.is_absolute() || given.has_root_path()) return refused();
  for (const auto& part : given)
    if (part == ".." || part.has_root_path()) return refused();
  // The spelling passed, but a link inside the project may still lead out, so the resolved
  // location is tested too. The caller gets the unresolved join.
  const fs::path joined = root / given;
  if (!after_prefix(canon_lenient(root), canon_lenient(joined))) return refused();
  return joined;
}

}  // namespace pl::flow::project_setup

namespace pl::json {

using flow::project_setup::SetupNotary;

Status Codec<SetupNotary>::read(In in, SetupNotary& out) {
  // The index ties to the order of kinds: 1 is AccountsKey here and in both writers below, which
  // use kinds[0] for KeychainProfile.
  size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "SetupNotary"));
  if (i == 1) {
    out.value = SetupNotary::AccountsKey{};
    return ok();
  }
  return read_tagged<SetupNotary::KeychainProfile>(in.pinned_after(), out.value);
}

void Codec<SetupNotary>::write(Writer& w, const SetupNotary& n) {
  if (const auto* p = std::get_if<SetupNotary::KeychainProfile>(&n.value)) return write_tagged(w, "kind", kinds[0], *p);
  w.begin_object();
  w.key("kind");
  w.string(kinds[1]);
  w.end_object();
}

Value Codec<SetupNotary>::to_value(const SetupNotary& n) {
  if (const auto* p = std::get_if<SetupNotary::KeychainProfile>(&n.value)) return tagged_to_value("kind", kinds[0], *p);
  return Value::object({{"kind", Value(kinds[1])}});
}

}  // namespace pl::json
