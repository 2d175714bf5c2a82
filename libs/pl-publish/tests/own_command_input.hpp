#pragma once
// The publish input of an own-command destination "Deploy" of the product
// App (id "app") in `root`, version 1.2.0, shared by its tests.
#include <filesystem>
#include <string>

#include "pl/publish/input.hpp"

inline pl::publish::PublishInput own_command_input(const std::filesystem::path& root, const std::string& commands) {
  pl::publish::PublishInput in;
  in.product.id = "app";
  in.product.name = "App";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "command";
  in.config.label = "Deploy";
  in.config.settings["commands"] = commands;
  in.version = "1.2.0";
  in.notes = "Fixed *everything*.\n";
  return in;
}
