// The plug-in folder: its manifests, server entries, launch skill, connector
// copy and launcher scripts, written whole unless a newer plug-in is there.
#include "tovik/plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "tovik/carried.hpp"
#include "tovik/record.hpp"

namespace tovik::plugin {

namespace {

using pl::json::Object;
using pl::json::Value;

constexpr std::string_view kDescription = "Ramplark, Showlark and Portlark for your agent: audit, fix, film, ship.";

Value manifest() {
  Object author;
  author.set("name", "Tovik Labs");
  Object m;
  m.set("name", "build");
  m.set("version", std::string(kVersion));
  m.set("description", std::string(kDescription));
  m.set("author", Value(std::move(author)));
  return Value(std::move(m));
}

Value marketplace() {
  Object owner;
  owner.set("name", "Tovik Labs");
  Object plugin;
  plugin.set("name", "build");
  plugin.set("source", "./plugins/build");
  plugin.set("description", std::string(kDescription));
  Object m;
  m.set("name", "tovik");
  m.set("owner", Value(std::move(owner)));
  m.set("plugins", Value(pl::json::Array{Value(std::move(plugin))}));
  return Value(std::move(m));
}

Value with(Value base, std::string key, Value value) {
  base.as_object()->set(std::move(key), std::move(value));
  return base;
}

Value only(std::string key, Value value) { return with(Value(Object()), std::move(key), std::move(value)); }

std::string launcher_script(std::string_view app) {
  return fmt::format("#!/bin/sh\nexec \"$(dirname \"$0\")/tovik-connect\" serve {} \"$@\"\n", app);
}

// The "version" text of the installed manifest; none when it cannot be read.
std::optional<std::string> installed_version(const fs::path& home) {
  auto text = pl::fsx::read_all(build_dir(home) / "plugin.json");
  if (!text) return std::nullopt;
  auto doc = pl::json::parse_value(*text);
  if (!doc) return std::nullopt;
  const auto* v = doc->find("version");
  if (!v || !v->as_string()) return std::nullopt;
  return std::string(*v->as_string());
}

uint32_t piece(std::string_view p) {
  if (p.starts_with('+')) p.remove_prefix(1);
  uint32_t n = 0;
  if (p.empty()) return 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (ec != std::errc() || end != p.data() + p.size()) return 0;
  return n;
}

std::vector<uint32_t> pieces(std::string_view v) {
  std::vector<uint32_t> out;
  for (;;) {
    const size_t dot = v.find('.');
    out.push_back(piece(v.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    v.remove_prefix(dot + 1);
  }
}

pl::Error cannot_write(const fs::path& path, int err) {
  return pl::msg(fmt::format("Cannot write {}: {}", path.string(), std::strerror(err)));
}

}  // namespace

// The connector copy, under the plug-in folder.
constexpr std::string_view kCopy = "plugins/build/bin/tovik-connect";

fs::path root(const fs::path& home) { return connect::state_dir(home) / "plugin"; }
fs::path build_dir(const fs::path& home) { return root(home) / "plugins/build"; }
fs::path launcher(const fs::path& home, std::string_view app) { return build_dir(home) / "bin" / app; }

std::vector<fs::path> files(const fs::path& home) {
  const fs::path b = build_dir(home);
  std::vector<fs::path> out{root(home) / ".claude-plugin/marketplace.json",
                            b / "plugin.json",
                            b / "mcp.json",
                            b / ".claude-plugin/plugin.json",
                            b / ".mcp.json",
                            b / "mcp_config.json",
                            b / ".codex-plugin/plugin.json",
                            b / "skills/launch/SKILL.md",
                            root(home) / kCopy};
  for (const auto& s : table::TABLE->servers) out.push_back(launcher(home, s.id));
  return out;
}

std::optional<fs::path> root_of_copy(const fs::path& program) {
  const fs::path copy(kCopy);
  fs::path folder = program.lexically_normal();
  std::vector<fs::path> names;
  for (size_t n = std::distance(copy.begin(), copy.end()); n > 0 && folder.has_filename(); --n) {
    names.insert(names.begin(), folder.filename());
    folder = folder.parent_path();
  }
  if (!std::ranges::equal(names, copy)) return std::nullopt;
  return folder;
}

std::vector<fs::path> pending(const fs::path& home) {
  auto all = files(home);
  const auto v = installed_version(home);
  if (!v || newer(kVersion, *v)) return all;
  for (const auto& f : all)
    if (!pl::fsx::is_file(f)) return all;
  return {};
}

bool newer(std::string_view a, std::string_view b) { return pieces(a) > pieces(b); }

Value servers(Form form, const fs::path& home) {
  Object map;
  for (const auto& s : table::TABLE->servers) {
    std::string command;
    switch (form) {
      case Form::plugin_relative: command = "${CLAUDE_PLUGIN_ROOT}/bin/" + s.id; break;
      case Form::folder_relative: command = "./bin/" + s.id; break;
      case Form::absolute: command = launcher(home, s.id).string(); break;
    }
    Object entry;
    entry.set("command", command);
    entry.set("args", Value(pl::json::Array{Value("mcp")}));
    map.set(s.id, Value(std::move(entry)));
  }
  return pl::json::sorted_deep(Value(std::move(map)));
}

pl::Status put(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return std::unexpected(pl::msg("no folder"));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(cannot_write(path, ec.value()));
  const fs::path tmp = dir / fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(cannot_write(path, errno));
  if (!pl::fsx::write_all(fd, bytes)) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(cannot_write(path, err));
  }
  if (::close(fd) != 0 || ::chmod(tmp.c_str(), mode) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(cannot_write(path, errno));
  return {};
}

pl::Status put_json(const fs::path& path, const Value& value) {
  return put(path, pl::json::to_pretty(pl::json::sorted_deep(value)) + "\n", 0644);
}

pl::Status write(const fs::path& home, const fs::path& self) {
  if (auto v = installed_version(home); v && newer(*v, kVersion)) return {};
  const auto all = files(home);
  const Value json_files[] = {
      marketplace(),
      manifest(),
      only("mcpServers", servers(Form::folder_relative, home)),
      with(manifest(), "mcpServers", servers(Form::plugin_relative, home)),
      only("mcpServers", servers(Form::plugin_relative, home)),
      only("mcpServers", servers(Form::absolute, home)),
      with(with(manifest(), "mcpServers", Value("./mcp_config.json")), "skills", Value("./skills/")),
  };
  for (size_t i = 0; i < std::size(json_files); ++i) PL_TRY(put_json(all[i], json_files[i]));
  PL_TRY(put(all[7], carried::skill(), 0644));
  auto copy = pl::fsx::read_all(self);
  if (!copy) {
    const auto* io = copy.error().get_if<pl::error::Io>();
    return std::unexpected(pl::msg(fmt::format("Cannot read {}: {}", self.string(),
                                               io ? std::strerror(io->errnum) : copy.error().display())));
  }
  PL_TRY(put(all[8], *copy, 0755));
  for (const auto& s : table::TABLE->servers) PL_TRY(put(launcher(home, s.id), launcher_script(s.id), 0755));
  return {};
}

pl::Result<fs::path> self_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(pl::msg(ec.message()));
  return p;
}

}  // namespace tovik::plugin
