#pragma once
// The texts the connector carries inside the program, byte for byte as the
// repository holds them (a build step turns them into arrays).

#include <string_view>

namespace tovik::carried {

// shared/agents.json: the agents table.
std::string_view agents();
// shared/launch-skill.md: the launch skill the plug-in carries.
std::string_view skill();
// apps/connect/NOTICES.txt: the licence notices of the libraries built in.
std::string_view notices();

}  // namespace tovik::carried
