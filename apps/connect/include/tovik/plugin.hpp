#pragma once
// The agent plug-in the connector keeps on disk, and the serve entry its
// launcher scripts start.

#include <span>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "tovik/detect.hpp"

namespace tovik::plugin {

// The plug-in's version, independent of the connector's own.
inline constexpr std::string_view kVersion = "0.1.5";

// Hands the process over to the MCP server of the app `app`, passing `words`
// on unread; returns only when that could not happen.
pl::Status serve(const detect::Env& env, std::string_view app, std::span<const std::string> words);

}  // namespace tovik::plugin
