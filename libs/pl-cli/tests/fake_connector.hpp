#pragma once
// The agent connector faked by pl-fake in a temporary home, for portlark run
// as a child with env(): each call's words are recorded.
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace cli_test {

namespace fs = std::filesystem;
namespace json = pl::json;
using Words = std::vector<std::vector<std::string>>;

struct FakeConnector {
  // What the connector answers to calls whose first word is `word`.
  struct Answer {
    std::string word, out, err;
    int exit = 0;
  };

  testkit::FakeTools tools;

  explicit FakeConnector(const fs::path& home) : tools(home) { answers({}); }

  void answers(const std::vector<Answer>& list) {
    json::Array rules;
    for (const auto& a : list)
      rules.push_back(json::Value::object({{"when", json::Value::object({{"prefix", json::Value::array({a.word})}})},
                                           {"stdout", json::Value(a.out)},
                                           {"stderr", json::Value(a.err)},
                                           {"exit", a.exit}}));
    tools.fake("tovik-connect", json::to_compact(json::Value::object({{"rules", json::Value(std::move(rules))}})));
  }
  Words words() const {
    Words out;
    for (const auto& c : tools.calls("tovik-connect")) out.push_back(c.argv);
    return out;
  }
  // The store at root with secrets in memory, the agents' home and the connector.
  testkit::Env env(const fs::path& root) const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = root.string();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_AGENT_HOME"] = tools.home().string();
    e["PORTLARK_CONNECT"] = (tools.bin_dir() / "tovik-connect").string();
    return e;
  }
};

}  // namespace cli_test
