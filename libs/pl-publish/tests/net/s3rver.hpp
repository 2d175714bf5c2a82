#pragma once
// s3rver from tests/peers (npm ci there) as a real S3 peer on 127.0.0.1: one
// bucket "my-bucket", the keys S3RVER, its objects kept as files in `dir`.
#include <filesystem>
#include <memory>
#include <string>

#include "testkit/peer.hpp"
#include "testkit/testkit.hpp"

namespace peers {

struct S3rver {
  testkit::TempDir dir;
  std::unique_ptr<testkit::Peer> peer;
  std::string endpoint;
  std::string skip;

  S3rver() {
    const std::filesystem::path program = std::filesystem::path(testkit::programs::source_dir) / "tests/peers/node_modules/.bin/s3rver";
    if (!std::filesystem::exists(program)) {
      skip = "s3rver is not installed: run scripts/install-deps (npm ci in tests/peers)";
      return;
    }
    std::filesystem::create_directories(dir / "data");
    // Its listing tokens use a cipher that Node's OpenSSL 3 keeps in the legacy provider.
    peer = std::make_unique<testkit::Peer>(
        program.string(),
        std::vector<std::string>{"-d", (dir / "data").string(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket",
                                 "my-bucket"},
        testkit::Env{{"NODE_OPTIONS", "--openssl-legacy-provider"}});
    const std::string_view prefix = "S3rver listening on 127.0.0.1:";
    auto line = peer->line_starting(prefix);
    if (!line) {
      skip = "s3rver did not start: " + peer->output();
      return;
    }
    endpoint = "http://127.0.0.1:" + line->substr(prefix.size());
  }
  std::string config() const {
    return R"({"kind":"bucket","label":"Downloads","settings":{"bucket":"my-bucket","endpoint":")" + endpoint +
           R"("}})";
  }
};

}  // namespace peers
