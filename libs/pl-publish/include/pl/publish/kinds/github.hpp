#pragma once
// The GitHub kinds: the gh program outside a destination.

#include <chrono>
#include <optional>
#include <string>

namespace pl::publish::github {

// PORTLARK_GH when it is set, valid UTF-8 and not blank (as set); else "gh".
std::string gh_program();

// The account gh is signed in as ("api user --jq .login", run in the home
// folder); with a token, that token's account on the public host instead.
// None unless gh ends well with a name of ASCII letters, digits and "-".
inline constexpr std::chrono::seconds kLoginLimit{10};
std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program);
std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program,
                                      std::chrono::milliseconds limit);

}  // namespace pl::publish::github
