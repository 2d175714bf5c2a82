/*
 * Lets a whole TestFlight upload run against fixed local answers. The constructor registers them
 * all, and the ids tie them together: the upload leads to its file, the file to the part
 * addresses, and the finished upload to the build. A test points its client at the base address,
 * runs the publish and then asks which requests arrived for a given method and path.
 */
#pragma once
// A scripted App Store Connect on 127.0.0.1 for the Apple destination tests:
// groups Internal (every build) and External, one upload U1 whose file F1 is
// sent in the parts given, build 7 (id B7) VALID, no localizations. Tests
// change single answers with `server.on(...)`. Also the input of the Acme
// TestFlight publish and a fresh P-256 key.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace fake_asc {

inline testkit::Reply json_reply(int status, std::string body) {
  testkit::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

// Runs the openssl program, so it must be installed, and dir must exist. A failure is recorded
// with EXPECT because the ASSERT macros need a function that returns void; execution then goes on
// to the read. Calling it twice with the same dir replaces the first key file.
inline std::string p256_key(const std::filesystem::path& dir) {
  const auto file = dir / "AuthKey.p8";
  auto r = testkit::run_program(
      "openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return testkit::read_file(file);
}

struct Server {
  testkit::HttpServer server;

  // Parts as (offset, length); each goes to "/part/{n}".
  explicit Server(const std::vector<std::pair<uint64_t, uint64_t>>& parts) {
    server.on("GET", "/v1/betaGroups",
              json_reply(200, R"({"data":[{"type":"betaGroups","id":"G1","attributes":{"name":"Internal",)"
                              R"("hasAccessToAllBuilds":true}},{"type":"betaGroups","id":"G2","attributes":)"
                              R"({"name":"External","hasAccessToAllBuilds":false}}]})"));
    server.on("POST", "/v1/buildUploads", json_reply(201, R"({"data":{"type":"buildUploads","id":"U1"}})"));
    std::string ops;
    // Builds the JSON list of upload operations and the matching PUT route together. Parts {0,5}
    // and {5,3} become /part/1 with offset 0 and length 5, then /part/2 with offset 5 and length
    // 3. The addresses are absolute, since the client is told where to send each piece.
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string path = "/part/" + std::to_string(i + 1);
      ops += (i ? "," : "") + std::string(R"({"method":"PUT","url":")") + server.url(path) +
             R"(","offset":)" + std::to_string(parts[i].first) + R"(,"length":)" + std::to_string(parts[i].second) +
             R"(,"requestHeaders":[{"name":"Content-Type","value":"application/octet-stream"}]})";
      server.on("PUT", path, testkit::Reply{});
    }
    server.on("POST", "/v1/buildUploadFiles",
              json_reply(201, R"({"data":{"type":"buildUploadFiles","id":"F1","attributes":{"uploadOperations":[)" +
                                  ops + "]}}}"));
    server.on("PATCH", "/v1/buildUploadFiles/F1", json_reply(200, ""));
    // The upload is reported complete at the first question and already names build B7, so a
    // client that polls has nothing to wait for.
    server.on("GET", "/v1/buildUploads/U1",
              json_reply(200, R"({"data":{"id":"U1","attributes":{"state":{"state":"COMPLETE"}},)"
                              R"("relationships":{"build":{"data":{"type":"builds","id":"B7"}}}}})"));
    server.on("GET", "/v1/builds",
              json_reply(200, R"({"data":[{"type":"builds","id":"B7","attributes":{"processingState":"VALID"}}]})"));
    server.on("GET", "/v1/builds/B7/betaBuildLocalizations", json_reply(200, R"({"data":[]})"));
    server.on("POST", "/v1/betaBuildLocalizations", json_reply(201, R"({"data":{"id":"L1"}})"));
    server.on("POST", "/v1/builds/B7/relationships/betaGroups", json_reply(204, ""));
  }

  std::string base() const { return server.url(""); }
  // Returns copies of the matching requests in the order the server lists them; both method and
  // path must be equal, not just similar. An empty result means no such request was made.
  std::vector<testkit::Seen> seen(std::string_view method, std::string_view path) const {
    std::vector<testkit::Seen> out;
    for (auto& s : server.requests())
      if (s.method == method && s.path == path) out.push_back(s);
    return out;
  }
};

// Acme 1.0.0 to the TestFlight destination "TestFlight": App.ipa in root.
inline pl::publish::PublishInput acme(const std::filesystem::path& root, uint64_t size) {
  pl::publish::PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "testflight";
  in.config.label = "TestFlight";
  // The groups value has stray spaces and an empty entry on purpose: it has to be trimmed and
  // split to reach Internal and External, the two names the server knows.
  in.config.settings = {{"apple_id", "123456789"}, {"build_number", "7"}, {"groups", " Internal, ,External "}};
  in.version = "1.0.0";
  in.notes = "Fixed the crash";
  // Only describes the file. Nothing here writes App.ipa, so a test that uploads it must create
  // it, with a size that agrees with this one and with the parts given to the server.
  pl::model::Artifact ipa;
  ipa.path = root / "App.ipa";
  ipa.kind = "ipa";
  ipa.platform = pl::model::Platform::i_o_s;
  ipa.size = size;
  in.artifacts.push_back(ipa);
  return in;
}

}  // namespace fake_asc
