#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/rollback.hpp"

// The plans of each destination kind are tested with the kinds' recipes in
// pl-flow (rollback_plan_test.cpp).
namespace {

namespace rb = pl::release::rollback;
using pl::model::Channel;
using pl::model::DestinationConfig;
using Settings = std::map<std::string, std::string>;

DestinationConfig dest(std::string kind, std::string label, Settings settings = {}) {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = std::move(label);
  d.settings = std::move(settings);
  return d;
}

TEST(Rollback, SettingsToolsAndChannels) {
  DestinationConfig d = dest("npm", "npm", {{"package", "  "}, {"name", "x"}, {"registry", " r \n"}});
  EXPECT_EQ(rb::setting(d, {"package", "name"}), std::nullopt);  // the first present key decides, blank or not
  EXPECT_EQ(rb::setting(d, {"missing", "name"}), "x");
  EXPECT_EQ(rb::setting(d, {"registry"}), "r");
  EXPECT_EQ(rb::setting(d, {"missing"}), std::nullopt);

  EXPECT_EQ(rb::channel_tag(Channel::stable), "latest");
  EXPECT_EQ(rb::channel_tag(Channel::beta), "beta");
  EXPECT_EQ(rb::channel_tag(Channel::alpha), "alpha");

  struct Case {
    Settings settings;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{
           {{}, R"({"program":"npm","args":["a"],"cwd":"","env":{}})"},
           {{{"account", "DeFault"}, {"tool_path.npm", " /opt/npm "}}, R"({"program":"/opt/npm","args":["a"],"cwd":"","env":{}})"},
           {{{"account", " work "}, {"tool_path.npm", ""}, {"tool_path.gh", "/x/gh"}},
            R"({"program":"npm","args":["a"],"cwd":"","env":{"PORTLARK_ACCOUNT":"work"}})"},
           {{{"account", "  "}}, R"({"program":"npm","args":["a"],"cwd":"","env":{}})"},
       })
    EXPECT_EQ(pl::json::to_compact(rb::tool_command(c.settings, "npm", {"a"})), c.json);
}

}  // namespace
