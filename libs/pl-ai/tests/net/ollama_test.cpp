// Ollama and the search for local servers, against fake servers on 127.0.0.1;
// the six fixed ports in a network namespace of their own where one can be made.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/ai/ollama.hpp"
#include "pl/ai/servers.hpp"
#include "pl/json/codec.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::ai;
using testkit::Reply;

AiSettings at(const testkit::HttpServer& server, std::optional<std::string> model = std::nullopt) {
  AiSettings s;
  s.ollama_url = server.url("//");
  s.ollama_model = std::move(model);
  return s;
}

const Reply kTags{200, {}, R"({"models":[{"name":"llama3.2:latest"},{"model":"qwen3"},{"size":1},{"name":"mistral"}]})"};

TEST(Ollama, ModelsAndPick) {
  testkit::HttpServer server;
  server.on("GET", "/api/tags", kTags);
  EXPECT_EQ(*ollama::models(at(server)), (std::vector<std::string>{"llama3.2:latest", "qwen3", "mistral"}));
  struct Case {
    std::optional<std::string> chosen;
    std::string want;
  } cases[] = {
      {std::nullopt, "llama3.2:latest"},
      {"  ", "llama3.2:latest"},
      {"llama3.2", "llama3.2:latest"},
      {" qwen3 ", "qwen3"},
      {"mistral:latest", "error: Ollama does not have mistral:latest. Run `ollama pull mistral:latest`."},
  };
  for (const auto& c : cases) {
    auto got = ollama::pick_model(at(server, c.chosen));
    EXPECT_EQ(got ? *got : "error: " + got.error().display(), c.want);
  }
  const auto status = ollama::status(at(server, "llama3.2"));
  EXPECT_EQ(pl::json::to_compact(status), R"({"kind":"ollama","available":true,"detail":"Ollama is running. Model llama3.2:latest."})");
  EXPECT_EQ(server.requests().at(0).header("user-agent"), "");

  server.on("GET", "/api/tags", Reply{200, {}, R"({"models":[]})"});
  EXPECT_EQ(ollama::pick_model(at(server, "llama3.2")).error().display(),
            "Ollama has no models. Install one, for example `ollama pull llama3.2`.");
  server.on("GET", "/api/tags", Reply{200, {}, R"({"other":1})"});
  EXPECT_TRUE(ollama::models(at(server))->empty());
  server.on("GET", "/api/tags", Reply{200, {}, "<html>"});
  EXPECT_EQ(ollama::models(at(server)).error().display(), "Ollama sent a model list Portlark cannot read.");
  server.on("GET", "/api/tags", Reply{403, {}, "{}"});
  EXPECT_EQ(ollama::models(at(server)).error().display(), fmt::format("Ollama answered 403 at {}.", server.url("")));
}

TEST(Ollama, Chat) {
  testkit::HttpServer server;
  server.on("GET", "/api/tags", kTags);
  server.on("POST", "/api/chat", Reply{200, {}, R"({"message":{"role":"assistant","content":" Hi "}})"});
  auto r = ollama::complete(at(server, "mistral"), "sys", "user");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, " Hi ");
  EXPECT_EQ(server.requests().back().body,
            R"({"model":"mistral","stream":false,"messages":[{"role":"system","content":"sys"},{"role":"user","content":"user"}]})");
  struct Case {
    Reply reply;
    std::string want;
  } cases[] = {
      {Reply{404, {}, R"({"error":"model \"mistral\" not found"})"}, R"(Ollama could not answer (404): model "mistral" not found)"},
      {Reply{500, {}, "<html>oops</html>"}, "Ollama could not answer (500): no details"},
      {Reply{200, {}, R"({"message":{"content":"  "}})"}, "Ollama gave an empty answer."},
      {Reply{200, {}, "not json"}, "Ollama gave an empty answer."},
  };
  for (const auto& c : cases) {
    server.on("POST", "/api/chat", c.reply);
    EXPECT_EQ(ollama::complete(at(server), "s", "u").error().display(), c.want);
  }
}

TEST(Ollama, NotRunning) {
  AiSettings s;
  const auto closed = testkit::refused_port();
  s.ollama_url = fmt::format(" {}/// ", closed.url());
  const std::string want = fmt::format(
      "Ollama is not running at {}. Open the Ollama app or run `ollama serve`.", s.ollama_url.substr(1, s.ollama_url.size() - 5));
  EXPECT_EQ(ollama::complete(s, "s", "u").error().display(), want);
  EXPECT_EQ(ollama::status(s).detail, want);
  EXPECT_EQ(ollama::pick_model(s).error().display(), want);
}

TEST(Servers, AddressTables) {
  struct L {
    std::string in;
    bool want;
  } loops[] = {
      {"http://localhost:1234/v1", true}, {" HTTPS://x", false},       {"https://LOCALHOST", true},
      {"http://127.0.0.1", true},         {"http://[::1]:8080/v1", true}, {"http://[::1", true},
      {"http://0.0.0.0:1/", true},        {"http://127.0.0.2/", false}, {"http://192.168.1.5:1234", false},
      {"http://", false},                 {"ftp://localhost", false},    {"http://:80", false},
  };
  for (const auto& l : loops) EXPECT_EQ(servers::is_loopback(l.in), l.want) << l.in;
  struct N {
    std::string in, want;
  } norms[] = {
      {" HTTP://localhost:11434// ", "http://127.0.0.1:11434"},
      {"http://LOCALHOST:1", "http://localhost:1"},
      {"http://localhost/x://localhost", "http://127.0.0.1/x://127.0.0.1"},
  };
  for (const auto& n : norms) EXPECT_EQ(servers::norm(n.in), n.want) << n.in;
}

std::string candidate_lines(const AiSettings& s) {
  std::string out;
  for (const auto& c : servers::candidates(s))
    out += fmt::format("{}|{}|{}\n", c.name, c.api == servers::ServerApi::ollama ? "ollama" : "openai", c.url);
  return out;
}

TEST(Servers, Candidates) {
  const std::string known =
      "Ollama|ollama|http://127.0.0.1:11434\nLM Studio|openai|http://127.0.0.1:1234/v1\nJan|openai|http://127.0.0.1:1337/v1\n"
      "llama.cpp|openai|http://127.0.0.1:8080/v1\nvLLM|openai|http://127.0.0.1:8000/v1\nGPT4All|openai|http://127.0.0.1:4891/v1\n";
  AiSettings s;
  s.ollama_url = "HTTP://localhost:11434/";
  s.custom_url = "http://localhost:1234/v1/";
  EXPECT_EQ(candidate_lines(s), known);
  s.ollama_url = "http://LOCALHOST:11434";
  s.custom_url = "http://0.0.0.0:9000";
  EXPECT_EQ(candidate_lines(s), known + "Ollama|ollama|http://LOCALHOST:11434\nLocal server|openai|http://0.0.0.0:9000/v1\n");
  s.ollama_url = " ";
  s.custom_url = "http://192.168.1.5:1234";
  EXPECT_EQ(candidate_lines(s), known);
  s.custom_url = "http://[::1]:5";
  EXPECT_EQ(candidate_lines(s), known + "Local server|openai|http://[::1]:5/v1\n");
}

TEST(Servers, ProbeAndFind) {
  testkit::HttpServer ollama_server;
  testkit::HttpServer openai_server;
  ollama_server.on("GET", "/api/tags", kTags);
  openai_server.on("GET", "/v1/models", Reply{200, {}, R"({"data":[{"id":"m1"},{"id":"tts-1"},{"id":3},{"id":"m2"}]})"});
  const servers::Candidate ours{"Local server", openai_server.url("/v1/"), servers::ServerApi::openai};
  auto found = servers::probe(ours, servers::kProbeLimit);
  ASSERT_TRUE(found);
  EXPECT_EQ(pl::json::to_compact(*found),
            fmt::format(R"({{"name":"Local server","api":"openai","url":"{}","models":["m1","m2"]}})", openai_server.url("/v1")));
  for (Reply refused : {Reply{401, {}, "{}"}, Reply{200, {}, "text"}, Reply{200, {}, R"({"models":[]})"},
                        Reply{200, {}, R"({"data":{}})"}, Reply{200, {}, R"({"data":[]})", 0, std::chrono::seconds(5)}}) {
    openai_server.on("GET", "/v1/models", refused);
    EXPECT_FALSE(servers::probe(ours, std::chrono::milliseconds(300)));
  }
  openai_server.on("GET", "/v1/models", Reply{200, {}, R"({"data":[]})"});
  EXPECT_TRUE(servers::probe(ours, servers::kProbeLimit)->models.empty()) << "an empty list is still a server";
  ollama_server.on("GET", "/api/tags", Reply{200, {}, R"({"data":[]})"});
  EXPECT_FALSE(servers::probe({"Ollama", ollama_server.url(""), servers::ServerApi::ollama}, servers::kProbeLimit));
  ollama_server.on("GET", "/api/tags", kTags);

  AiSettings s;
  s.ollama_url = ollama_server.url("/");
  s.custom_url = openai_server.url("/v1");
  std::vector<std::string> names;
  for (const auto& server : servers::find(s))
    if (server.url == ollama_server.url("") || server.url == openai_server.url("/v1"))
      names.push_back(server.name + " " + std::to_string(server.models.size()));
  EXPECT_EQ(names, (std::vector<std::string>{"Ollama 3", "Local server 0"}));
}

// The six fixed ports, served in a network namespace of this test's own by
// small file servers, so nothing on this machine answers in their place. The
// test runs itself again inside it; PL_SERVERS_FOUND names the file for what
// that run found.
TEST(Servers, FixedPortsInTheirOwnNetwork) {
  if (const char* found = std::getenv("PL_SERVERS_FOUND")) {
    testkit::write_file(found, pl::json::to_compact(servers::find(AiSettings{})));
    return;
  }
  if (testkit::run_program("unshare", {"-rn", "true"}).status != 0) GTEST_SKIP() << "unshare -rn is not allowed here";
  if (testkit::run_program("python3", {"-c", "pass"}).status != 0) GTEST_SKIP() << "python3 is not installed (scripts/install-deps test installs it)";
  testkit::TempDir dir;
  testkit::write_file(dir / "lm/v1/models", R"({"data":[{"id":"lm-model"}]})");
  testkit::write_file(dir / "ollama/api/tags", R"({"models":[{"name":"llama3.2:latest"}]})");
  const std::string script = fmt::format(
      "ip link set lo up\n"
      "python3 -m http.server 1234 --bind 127.0.0.1 --directory {0}/lm >/dev/null 2>&1 &\n"
      "python3 -m http.server 11434 --bind 127.0.0.1 --directory {0}/ollama >/dev/null 2>&1 &\n"
      "for port in 1234 11434; do\n"
      "  for i in $(seq 200); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done\n"
      "done\n"
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT PL_SERVERS_FOUND={0}/found.json \"$0\" "
      "--gtest_filter=Servers.FixedPortsInTheirOwnNetwork >/dev/null\n"
      "status=$?\nkill %1 %2\nexit $status\n",
      dir.str());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = testkit::run_program("unshare", {"-rn", "bash", "-c", script, self});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dir / "found.json"),
            R"([{"name":"Ollama","api":"ollama","url":"http://127.0.0.1:11434","models":["llama3.2:latest"]},)"
            R"({"name":"LM Studio","api":"openai","url":"http://127.0.0.1:1234/v1","models":["lm-model"]}])");
}

}  // namespace
