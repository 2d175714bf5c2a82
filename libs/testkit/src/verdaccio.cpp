#include "testkit/verdaccio.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "pl/json/json.hpp"
#include "pl/net/http.hpp"

namespace testkit {

namespace fs = std::filesystem;

Verdaccio::Verdaccio() {
  const fs::path program = fs::path(programs::source_dir) / "tests/npm-registry/node_modules/.bin/verdaccio";
  if (!fs::exists(program)) {
    why_not_ = "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry";
    return;
  }
  port_ = static_cast<uint16_t>(held_.port());
  write_file(dir_ / "config.yaml",
             "storage: ./storage\n"
             "auth:\n  htpasswd:\n    file: ./htpasswd\n    max_users: 10\n"
             "uplinks: {}\n"
             "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
             "log: { type: stdout, format: pretty, level: warn }\n");
  auto started = run_program(
      "/bin/sh",
      {"-c", fmt::format("cd '{}' && (exec '{}' --config ./config.yaml --listen 127.0.0.1:{} >log.txt 2>&1 "
                         "</dev/null) & v=$!; (while kill -0 {} 2>/dev/null; do sleep 1; done; kill $v) "
                         ">/dev/null 2>&1 </dev/null & echo $v",
                         dir_.str(), program.string(), port_, ::getpid())});
  pid_ = static_cast<pid_t>(std::atoi(started.out.c_str()));
  auto client = pl::http::Client::create({}).value();
  const auto ping = [&] {
    auto a = client.send(pl::http::Request{.url = url() + "-/ping"});
    return a && a->status == 200;
  };
  if (pid_ <= 0 || !wait_until(ping, std::chrono::seconds(60))) {
    why_not_ = "verdaccio did not start: " + read_file(dir_ / "log.txt");
    return;
  }
  pl::http::Request made{.method = pl::http::Method::put,
                         .url = url() + "-/user/org.couchdb.user:alice",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = R"({"name":"alice","password":"alice-secret-1"})"};
  auto answer = client.send(made);
  if (!answer || answer->status != 201 || !answer->body) {
    why_not_ = "verdaccio made no user";
    return;
  }
  auto doc = pl::json::parse_value(*answer->body);
  if (doc && doc->find("token") && doc->find("token")->as_string()) token_ = *doc->find("token")->as_string();
  if (token_.empty()) why_not_ = "verdaccio gave no token";
}

Verdaccio::~Verdaccio() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::string Verdaccio::url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

Verdaccio& shared_verdaccio() {
  static Verdaccio v;
  return v;
}

}  // namespace testkit
