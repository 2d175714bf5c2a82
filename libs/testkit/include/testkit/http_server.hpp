#pragma once
// Loopback web servers for tests: a scripted HTTP(S) server on cpp-httplib and
// a raw responder for heads cpp-httplib will not send. Both listen on
// 127.0.0.1 on a port of their own and record what they were asked; nothing
// here reaches beyond this machine.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The scripted answer to one path.
struct Reply {
  int status = 200;
  HeaderList headers{};
  std::string body{};
  size_t body_size = 0;  // when body is empty: this many bytes of "x"
  std::chrono::milliseconds delay{0};  // before answering; cut short when the server stops
  std::string content_type = "text/plain";
  // The head announces the whole body but only this many bytes are sent;
  // then the connection closes (an early end) or, with `stall`, stays
  // silent until the server stops.
  std::optional<size_t> cut_after{};
  bool stall = false;
};

// One request as the server saw it.
struct Seen {
  std::string method;
  std::string path;  // without the query
  HeaderList headers;
  std::string body;
  std::string query{};  // the raw text after "?", "" when there is none
  std::string target{};  // the path and query as sent, undecoded
  // The files of a multipart form (whose bytes are not in `body`): (file name, content).
  std::vector<std::pair<std::string, std::string>> files{};
  std::string header(std::string_view name) const;  // "" when not sent
};

// An answer made from the request itself.
using Responder = std::function<Reply(const Seen&)>;

class HttpServer {
 public:
  HttpServer();  // http://127.0.0.1:{port}
  // HTTPS with a certificate and key in PEM files (see make_test_cert).
  HttpServer(const fs::path& cert, const fs::path& key);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}{path}" (https for the HTTPS server).
  std::string url(std::string_view path = "/") const;

  // The answer at path for every method; unscripted paths answer 404. A path
  // with a "?" answers only that exact target, before the path without query.
  void on(std::string_view path, Reply reply);
  // The answer made by `respond` for every method at path (matched like `on`).
  void on_request(std::string_view path, Responder respond);
  // The answer at path for one method ("HEAD", "GET", ...), before the one for every method.
  void on(std::string_view method, std::string_view path, Reply reply);
  // Answers in turn for one method and path: the first request gets the
  // first reply, and so on; the last one answers every later request.
  void on_sequence(std::string_view method, std::string_view path, std::vector<Reply> replies);
  // hops redirects in a row: path, then path + "/1", "/2", ...; the last one
  // points at target (a path or a whole address).
  void redirects(std::string_view path, int hops, std::string_view target, int status = 302);

  std::vector<Seen> requests() const;
  size_t count(std::string_view method, std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads each request's head, answers with the given bytes as they are, and
// closes the connection.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string response);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const;
  std::string url(std::string_view path = "/") const;
  // The request lines seen ("HEAD / HTTP/1.1").
  std::vector<std::string> request_lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A P-256 key and a self-signed certificate for 127.0.0.1, made with openssl in dir.
struct TestCert {
  fs::path cert;
  fs::path key;
};
TestCert make_test_cert(const fs::path& dir);

// A port on 127.0.0.1 that the object holds: a socket bound to it and never
// listening, closed when the object goes. Nobody else is given the port
// meanwhile (the system hands out only ports nothing is bound to), so a port
// picked free is never let go before the test is done with it.
class BoundPort {
 public:
  BoundPort(BoundPort&& other) noexcept;
  BoundPort& operator=(BoundPort&&) = delete;
  ~BoundPort();
  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path = "") const;

 protected:
  explicit BoundPort(bool shared);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// For a server a test starts in another process on a port it is told
// (sshd, verdaccio, docker-registry): held with SO_REUSEADDR, which lets that
// server bind and listen on it (they all set SO_REUSEADDR) while nothing
// else on the machine takes it in between.
class HeldPort : public BoundPort {
 public:
  HeldPort() : BoundPort(true) {}
};

// A port where connections are refused for as long as the object lives:
// bound without SO_REUSEADDR and never listening, so nobody can bind it.
class RefusedPort : public BoundPort {
 public:
  RefusedPort() : BoundPort(false) {}
};
// The same, for the tests' `const auto closed = testkit::refused_port();`.
[[nodiscard]] RefusedPort refused_port();

}  // namespace testkit
