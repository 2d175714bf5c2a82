#pragma once
// A connector faked by pl-fake in a temporary home, called from this process:
// the scenario folder and the plain PATH go into this test's own environment
// (each test case runs in a process of its own).
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/eco/agents/connector.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace eco_test {

namespace json = pl::json;

// The sentence of a refusal; empty for a value.
template <class T>
std::string sentence(const pl::Checked<T>& r) {
  return r ? std::string() : r.error();
}

// One rule that always acts: its standard output, standard error and exit status.
inline std::string answer_rule(std::string_view out, std::string_view err = {}, int exit = 0) {
  auto rule = json::Value::object({{"stdout", json::Value(out)}, {"stderr", json::Value(err)}, {"exit", exit}});
  auto scenario = json::Value::object({{"rules", json::Value::array({rule})}, {"record_env", json::Value::array({"HOME"})}});
  return json::to_compact(scenario);
}

struct FakeConnector {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};

  FakeConnector() {
    ::setenv("PL_FAKE_DIR", tools.dir().c_str(), 1);
    ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
    tools.fake("tovik-connect", answer_rule("{}"));
  }
  void answers(std::string_view out, std::string_view err = {}, int exit = 0) {
    tools.fake("tovik-connect", answer_rule(out, err, exit));
  }
  void scenario(std::string_view json_text) { tools.fake("tovik-connect", json_text); }
  pl::agents::Connector connector() const {
    return pl::agents::Connector{tools.bin_dir() / "tovik-connect", tools.home()};
  }
  std::vector<std::vector<std::string>> words() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : tools.calls("tovik-connect")) out.push_back(c.argv);
    return out;
  }
};

}  // namespace eco_test
