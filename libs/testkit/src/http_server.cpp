#include "testkit/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testkit/testkit.hpp"

namespace testkit {

namespace {
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

std::string Seen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_word(k, name)) return v;
  return {};
}

// ---------------------------------------------------------------- HttpServer

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool https = false;
  int port = -1;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Responder> replies;  // (method or "*", path or target)
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> sequences;  // taken before `replies`
  std::vector<Seen> seen;

  void answer(const httplib::Request& req, httplib::Response& res) {
    // Scripted answers go out exactly as scripted: cpp-httplib would otherwise
    // cut every body to the request's Range itself.
    const_cast<httplib::Request&>(req).ranges.clear();
    Seen s{req.method, req.path, {}, req.body};
    if (auto q = req.target.find('?'); q != std::string::npos) s.query = req.target.substr(q + 1);
    s.target = req.target;
    for (const auto& [k, v] : req.headers) s.headers.emplace_back(k, v);
    for (const auto& [field, file] : req.files)
      if (!file.filename.empty()) s.files.emplace_back(file.filename, file.content);
    Responder respond;
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex);
      seen.push_back(s);
      if (auto seq = sequences.find({req.method, req.path}); seq != sequences.end() && !seq->second.empty()) {
        reply = seq->second.front();
        if (seq->second.size() > 1) seq->second.erase(seq->second.begin());
      }
      for (const auto& key : {std::pair<std::string, std::string>{req.method, req.target}, {"*", req.target},
                              {req.method, req.path}, {"*", req.path}}) {
        if (reply) break;
        if (auto it = replies.find(key); it != replies.end()) {
          respond = it->second;
          break;
        }
      }
    }
    if (!reply && respond) reply = respond(s);
    if (!reply) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (reply->delay.count() > 0) {
      std::unique_lock lock(mutex);
      stopping_cv.wait_for(lock, reply->delay, [&] { return stopping; });
    }
    res.status = reply->status;
    for (const auto& [k, v] : reply->headers) res.set_header(k, v);
    if (reply->cut_after) {
      std::string body = !reply->body.empty() ? reply->body : std::string(reply->body_size, 'x');
      const size_t sent = std::min(*reply->cut_after, body.size());
      const bool stall = reply->stall;
      res.set_content_provider(body.size(), reply->content_type,
                               [this, body = std::move(body), sent, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) return sink.write(body.data() + offset, sent - offset);
                                 if (stall) {
                                   std::unique_lock lock(mutex);
                                   stopping_cv.wait(lock, [&] { return stopping; });
                                 }
                                 return false;  // closes the connection short of the announced length
                               });
      return;
    }
    if (!reply->body.empty())
      res.set_content(reply->body, reply->content_type);
    else if (reply->body_size > 0)
      res.set_content(std::string(reply->body_size, 'x'), reply->content_type);
  }

  void start() {
    if (!server->is_valid()) throw std::runtime_error("the test web server could not start");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server->Get(".*", handler);  // HEAD comes here too
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // Idle kept-alive connections end soon, so stopping never waits long.
    server->set_keep_alive_timeout(1);
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the test web server could not bind to 127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so wait for it.
    if (!wait_until([&] { return server->is_running(); }, std::chrono::seconds(10))) {
      thread.detach();
      throw std::runtime_error("the test web server did not start");
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    stopping_cv.notify_all();
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->start();
}

HttpServer::HttpServer(const fs::path& cert, const fs::path& key) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  impl_->https = true;
  impl_->start();
}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view path) const {
  return std::string(impl_->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
         std::string(path);
}

void HttpServer::on(std::string_view path, Reply reply) { on("*", path, std::move(reply)); }

void HttpServer::on(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[{std::string(method), std::string(path)}] = [reply = std::move(reply)](const Seen&) { return reply; };
}

void HttpServer::on_request(std::string_view path, Responder respond) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[{"*", std::string(path)}] = std::move(respond);
}

void HttpServer::on_sequence(std::string_view method, std::string_view path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->sequences[{std::string(method), std::string(path)}] = std::move(replies);
}

void HttpServer::redirects(std::string_view path, int hops, std::string_view target, int status) {
  auto hop = [&](int i) { return i == 0 ? std::string(path) : std::string(path) + "/" + std::to_string(i); };
  for (int i = 0; i < hops; ++i) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", i + 1 < hops ? hop(i + 1) : std::string(target)}};
    on(hop(i), std::move(r));
  }
}

std::vector<Seen> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

size_t HttpServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  for (const auto& s : impl_->seen)
    if (s.method == method && s.path == path) ++n;
  return n;
}

// ---------------------------------------------------------------- RawHttpServer

namespace {
// A listening socket on 127.0.0.1 with a port of its own.
int listen_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}
}  // namespace

struct RawHttpServer::Impl {
  std::string response;
  int fd = -1;
  int port = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> lines;

  void serve(int conn) {
    std::string head;
    char buf[4096];
    // The head, or whatever came within two seconds.
    while (head.find("\r\n\r\n") == std::string::npos && !stop) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex);
      lines.push_back(head.substr(0, head.find("\r\n")));
    }
    size_t off = 0;
    while (off < response.size()) {
      ssize_t n = send(conn, response.data() + off, response.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    shutdown(conn, SHUT_WR);
    close(conn);
  }

  void loop() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) serve(conn);
    }
  }
};

RawHttpServer::RawHttpServer(std::string response) : impl_(std::make_unique<Impl>()) {
  impl_->response = std::move(response);
  impl_->fd = listen_loopback(impl_->port);
  impl_->thread = std::thread([this] { impl_->loop(); });
}

RawHttpServer::~RawHttpServer() {
  impl_->stop = true;
  impl_->thread.join();
  close(impl_->fd);
}

int RawHttpServer::port() const { return impl_->port; }

std::string RawHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<std::string> RawHttpServer::request_lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

// ---------------------------------------------------------------- helpers

TestCert make_test_cert(const fs::path& dir) {
  TestCert c{dir / "cert.pem", dir / "key.pem"};
  auto r = run_program("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                   "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                                   "-keyout", c.key.string(), "-out", c.cert.string()});
  if (r.status != 0) throw std::runtime_error("openssl req failed: " + r.err);
  return c;
}

BoundPort::BoundPort(bool shared) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if ((shared && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd_);
    throw std::runtime_error("cannot bind on 127.0.0.1");
  }
  port_ = ntohs(a.sin_port);
}

BoundPort::BoundPort(BoundPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

BoundPort::~BoundPort() {
  if (fd_ >= 0) close(fd_);
}

std::string BoundPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

RefusedPort refused_port() { return RefusedPort(); }

}  // namespace testkit
