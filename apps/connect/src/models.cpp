// Local model servers: a plain HTTP/1.0 request to each one's model list on
// 127.0.0.1, then its model folder, programs and applications.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "tovik/detect.hpp"

namespace tovik::detect {

namespace {

constexpr int kLimitMs = 700;
constexpr size_t kReplyCap = 1048576;

// The port for a row: from TOVIK_MODEL_PORTS when it is set ("id=port,..."),
// where a missing or unreadable entry gives 0, to which nothing answers.
uint16_t port_of(const Env& env, const table::Model& row) {
  const auto ports = env.var("TOVIK_MODEL_PORTS");
  if (!ports) return row.port;
  std::string_view list = *ports;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) == row.id) {
      std::string_view n = entry.substr(eq + 1);
      if (n.starts_with('+')) n.remove_prefix(1);
      uint16_t port = 0;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), port);
      return (n.empty() || ec != std::errc() || end != n.data() + n.size()) ? 0 : port;
    }
    if (comma == std::string_view::npos) return 0;
    list.remove_prefix(comma + 1);
  }
}

// The reply to one request; empty when nothing could be read.
std::string ask(uint16_t port, std::string_view path) {
  if (port == 0) return {};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {};
  const pl::fsx::File owned(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kLimitMs) != 1) return {};
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  }
  const std::string request = fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", path);
  std::string_view left = request;
  while (!left.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kLimitMs) != 1) return {};
    const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return {};
    if (n > 0) left.remove_prefix(static_cast<size_t>(n));
  }
  std::string reply;
  char chunk[16384];
  while (reply.size() < kReplyCap) {
    pollfd p{fd, POLLIN, 0};
    // A read that waits past the limit ends the reply; what came counts.
    if (::poll(&p, 1, kLimitMs) != 1) break;
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kReplyCap - reply.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(chunk, static_cast<size_t>(n));
  }
  return pl::text::is_utf8(reply) ? reply : std::string();
}

// The model count of a running server; none when it is not running.
std::optional<size_t> model_count(std::string_view reply) {
  const size_t head = reply.find("\r\n\r\n");
  if (head == std::string_view::npos) return std::nullopt;
  auto body = pl::json::parse_leading(reply.substr(head + 4));
  if (!body) return std::nullopt;
  const auto* list = body->find("models");
  if (!list) list = body->find("data");
  if (!list || !list->as_array()) return std::nullopt;
  return list->as_array()->size();
}

}  // namespace

pl::json::Value to_value(const ModelFound& m) {
  pl::json::Object o;
  o.set("id", m.id);
  o.set("name", m.name);
  o.set("running", m.running);
  o.set("hasModel", m.hasModel ? pl::json::Value(*m.hasModel) : pl::json::Value());
  return pl::json::Value(std::move(o));
}

bool any_file(const fs::path& folder, const std::optional<std::string>& ending, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code st;
    if (it->is_directory(st)) {
      if (depth > 0 && any_file(it->path(), ending, depth - 1)) return true;
      continue;
    }
    if (st || !it->is_regular_file(st)) continue;
    const std::string name = pl::text::from_utf8_lossy(it->path().filename().native());
    if (name.starts_with('.')) continue;
    if (!ending || name.ends_with(*ending)) return true;
  }
  return false;
}

std::vector<ModelFound> models(const Env& env) {
  std::vector<ModelFound> out;
  for (const auto& row : table::TABLE->models) {
    const auto count = model_count(ask(port_of(env, row), row.path));
    std::optional<bool> on_disk;
    if (row.disk) on_disk = any_file(env.home / *row.disk, row.ext, 5);
    bool present = count.has_value() || on_disk.value_or(false);
    for (const auto& bin : row.bins) present = present || env.find(bin).has_value();
    for (const auto& app : row.apps) {
      const std::string names[] = {app};
      present = present || env.app(names, {}).has_value();
    }
    if (!present) continue;
    ModelFound m{row.id, row.name, count.has_value(), std::nullopt};
    if (count) m.hasModel = *count > 0;
    else if (on_disk) m.hasModel = on_disk;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tovik::detect
