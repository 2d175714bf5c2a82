// The connection record, the connection lock and file snapshots.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "tovik/config.hpp"
#include "tovik/record.hpp"

namespace tovik::connect {

namespace {

using pl::json::Document;
using pl::json::Kind;

constexpr std::string_view kRecord = "connect.json";

fs::path record_path(const fs::path& home) { return state_dir(home) / kRecord; }

pl::Error damaged(std::string why) { return pl::msg(std::move(why)); }

// The members of an object node as (key, value node) pairs, in the order written.
std::vector<std::pair<std::string, uint32_t>> members(const Document& d, uint32_t at) {
  std::vector<std::pair<std::string, uint32_t>> out;
  const auto& n = d.node(at);
  uint32_t i = at + 1;
  for (uint32_t m = 0; m < n.count; ++m) {
    const auto& key = d.node(i);
    out.emplace_back(std::string(d.str(key)), i + 1);
    i = d.node(i + 1).next;
  }
  return out;
}

// The fields of one of our objects; a field given twice damages the file.
pl::Result<std::map<std::string, uint32_t>> fields(const Document& d, uint32_t at, std::string_view what) {
  if (d.node(at).kind != Kind::Object) return std::unexpected(damaged(fmt::format("{} is not an object", what)));
  std::map<std::string, uint32_t> out;
  for (auto& [k, v] : members(d, at))
    if (!out.emplace(k, v).second) return std::unexpected(damaged(fmt::format("duplicate field `{}`", k)));
  return out;
}

pl::Result<std::string> text_at(const Document& d, uint32_t at, std::string_view field) {
  if (d.node(at).kind != Kind::String)
    return std::unexpected(damaged(fmt::format("`{}` is not a string", field)));
  return std::string(d.str(d.node(at)));
}

pl::Result<bool> bool_at(const Document& d, uint32_t at, std::string_view field) {
  if (d.node(at).kind != Kind::Bool) return std::unexpected(damaged(fmt::format("`{}` is not a boolean", field)));
  return d.node(at).flag;
}

pl::Result<std::vector<std::string>> texts_at(const Document& d, uint32_t at, std::string_view field) {
  const auto& n = d.node(at);
  if (n.kind != Kind::Array) return std::unexpected(damaged(fmt::format("`{}` is not a list", field)));
  std::vector<std::string> out;
  uint32_t i = at + 1;
  for (uint32_t k = 0; k < n.count; ++k) {
    out.push_back(PL_TRY(text_at(d, i, field)));
    i = d.node(i).next;
  }
  return out;
}

pl::Result<Linked> read_linked(const Document& d, uint32_t at) {
  auto f = PL_TRY(fields(d, at, "an agent"));
  Linked l;
  if (!f.contains("plugin")) return std::unexpected(damaged("missing field `plugin`"));
  if (!f.contains("files")) return std::unexpected(damaged("missing field `files`"));
  l.plugin = PL_TRY(bool_at(d, f["plugin"], "plugin"));
  l.files = PL_TRY(texts_at(d, f["files"], "files"));
  if (f.contains("version")) l.version = PL_TRY(text_at(d, f["version"], "version"));
  return l;
}

pl::Result<Saved> read_saved(const Document& d, uint32_t at) {
  auto f = PL_TRY(fields(d, at, "a file"));
  Saved s;
  if (!f.contains("after")) return std::unexpected(damaged("missing field `after`"));
  if (!f.contains("made")) return std::unexpected(damaged("missing field `made`"));
  if (f.contains("before") && d.node(f["before"]).kind != Kind::Null) s.before = PL_TRY(text_at(d, f["before"], "before"));
  s.after = PL_TRY(text_at(d, f["after"], "after"));
  if (f.contains("changed")) s.changed = PL_TRY(bool_at(d, f["changed"], "changed"));
  s.made = PL_TRY(texts_at(d, f["made"], "made"));
  return s;
}

}  // namespace

pl::Result<Record> from_text(std::string_view text) {
  auto doc = PL_TRY(pl::json::parse(text));
  auto top = PL_TRY(fields(doc, doc.root(), "the record"));
  Record r;
  // A repeated agent id or path keeps its last value.
  if (auto it = top.find("agents"); it != top.end()) {
    if (doc.node(it->second).kind != Kind::Object) return std::unexpected(damaged("`agents` is not an object"));
    for (auto& [id, at] : members(doc, it->second)) r.agents[id] = PL_TRY(read_linked(doc, at));
  }
  if (auto it = top.find("files"); it != top.end()) {
    if (doc.node(it->second).kind != Kind::Object) return std::unexpected(damaged("`files` is not an object"));
    for (auto& [path, at] : members(doc, it->second)) r.files[path] = PL_TRY(read_saved(doc, at));
  }
  if (auto it = top.find("portlark"); it != top.end()) r.portlark = PL_TRY(text_at(doc, it->second, "portlark"));
  return r;
}

namespace {

void write_texts(pl::json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

std::string system_text() { return std::strerror(errno); }

std::optional<std::string> read_bytes(const fs::path& p) {
  auto r = pl::fsx::read_all(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

void tree_into(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& visited, std::vector<fs::path>& out) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& p = it->path();
    std::error_code sec;
    if (fs::is_directory(fs::status(p, sec))) tree_into(p, visited, out);
    else if (!sec || fs::is_symlink(fs::symlink_status(p, sec))) out.push_back(p);
  }
}

}  // namespace

fs::path state_dir(const fs::path& home) { return pl::store::shared_dir_under(home); }

pl::Result<Record> load(const fs::path& home) { return load_from(state_dir(home)); }

pl::Result<Record> load_from(const fs::path& state) {
  const fs::path path = state / kRecord;
  auto text = pl::fsx::read_if_exists(path);
  if (!text) {
    const auto* io = text.error().get_if<pl::error::Io>();
    return std::unexpected(pl::msg(fmt::format("Cannot read {}: {}", path.string(),
                                               io && io->errnum ? std::strerror(io->errnum) : text.error().display())));
  }
  if (!*text) return Record{};
  auto r = from_text(**text);
  if (!r) return std::unexpected(pl::msg(fmt::format("{} is damaged: {}", path.string(), r.error().display())));
  return r;
}

std::string to_text(const Record& record) {
  std::string out;
  pl::json::Writer w(out, pl::json::Writer::Style::Pretty);
  w.begin_object();
  w.key("agents");
  w.begin_object();
  for (const auto& [id, l] : record.agents) {
    w.key(id);
    w.begin_object();
    w.key("plugin");
    w.boolean(l.plugin);
    w.key("files");
    write_texts(w, l.files);
    w.key("version");
    w.string(l.version);
    w.end_object();
  }
  w.end_object();
  w.key("files");
  w.begin_object();
  for (const auto& [p, s] : record.files) {
    w.key(p);
    w.begin_object();
    w.key("before");
    if (s.before) w.string(*s.before);
    else w.null();
    w.key("after");
    w.string(s.after);
    w.key("changed");
    w.boolean(s.changed);
    w.key("made");
    write_texts(w, s.made);
    w.end_object();
  }
  w.end_object();
  if (record.portlark) {
    w.key("portlark");
    w.string(*record.portlark);
  }
  w.end_object();

  return out;
}

pl::Status save(const fs::path& home, const Record& record) {
  const fs::path path = record_path(home);
  auto bad_path = [](const std::string& p) { return !pl::text::is_utf8(p); };
  for (const auto& [p, s] : record.files)
    if (bad_path(p) || std::ranges::any_of(s.made, bad_path))
      return std::unexpected(pl::msg("path contains invalid UTF-8 characters"));
  for (const auto& [id, l] : record.agents)
    if (std::ranges::any_of(l.files, bad_path)) return std::unexpected(pl::msg("path contains invalid UTF-8 characters"));
  const std::string out = to_text(record);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    PL_TRY(config::write_keeping_mode(path, "{}"));
    if (::chmod(config::real(path).c_str(), 0600) != 0) return std::unexpected(pl::msg(system_text()));
  }
  return config::write_keeping_mode(path, out);
}

pl::Result<Lock> lock(const fs::path& home) {
  const fs::path dir = state_dir(home);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(pl::msg(ec.message()));
  Lock held(::open((dir / ".lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!held) return std::unexpected(pl::msg(system_text()));
  while (::flock(held.fd(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(pl::msg(system_text()));
  return held;
}

std::string hash(std::string_view bytes) { return pl::crypto::sha256_hex(bytes); }

std::vector<fs::path> tree(const fs::path& folder) {
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<fs::path> out;
  tree_into(folder, visited, out);
  return out;
}

std::vector<fs::path> missing_dirs(const fs::path& path) {
  std::vector<fs::path> out;
  for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) break;
    out.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  return out;
}

fs::path beside(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

pl::Result<Shot> Shot::of(std::vector<fs::path> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  Shot shot;
  for (auto& p : paths) {
    Entry e{p, read_bytes(p), 0644, missing_dirs(p)};
    struct stat st {};
    bool there = ::stat(p.c_str(), &st) == 0;
    if (!e.content && there) return std::unexpected(pl::msg(fmt::format("Cannot read {}.", p.string())));
    if (there) e.mode = st.st_mode & 07777;
    shot.entries.push_back(std::move(e));
  }
  return shot;
}

Shot Shot::watching(Shot shot, std::vector<fs::path> folders) {
  shot.watched = std::move(folders);
  shot.seen.clear();
  for (const auto& f : shot.watched)
    for (auto& p : tree(f)) shot.seen.push_back(std::move(p));
  return shot;
}

std::vector<std::string> Shot::changed(const Shot& shot) {
  std::vector<std::string> out;
  for (const auto& e : shot.entries)
    if (read_bytes(e.path) != e.content) out.push_back(pl::text::from_utf8_lossy(e.path.native()));
  for (const auto& f : shot.watched)
    for (const auto& p : tree(f))
      if (std::find(shot.seen.begin(), shot.seen.end(), p) == shot.seen.end())
        out.push_back(pl::text::from_utf8_lossy(p.native()));
  return out;
}

void Shot::put_back(const std::vector<Entry>& entries) {
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    auto now = read_bytes(e->path);
    if (now == e->content) continue;
    if (!e->content) {
      std::error_code ec;
      fs::remove(e->path, ec);
      for (const auto& dir : e->made) ::rmdir(dir.c_str());
      continue;
    }
    if (config::write_keeping_mode(e->path, *e->content)) ::chmod(config::real(e->path).c_str(), e->mode);
  }
}

}  // namespace tovik::connect
