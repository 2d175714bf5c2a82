#pragma once
// What the window's target form sends: a build command as typed, with the
// optional name, folder, platform word and outputs beside it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pl/json/record.hpp"

namespace pl::desktop {

struct TargetForm {
  std::string run;
  std::vector<std::string> outputs;
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> platform;
};

// A missing text, or one of white space only, is none; any other is kept trimmed.
std::optional<std::string> blank_is_none(const std::optional<std::string>& value);
// The outputs without the entries that are blank; the rest exactly as sent.
std::vector<std::string> sent_outputs(const std::vector<std::string>& outputs);

}  // namespace pl::desktop

// Keys the form does not know are ignored.
template <>
struct pl::json::Record<pl::desktop::TargetForm> {
  using T = pl::desktop::TargetForm;
  static constexpr std::string_view name = "TargetForm";
  static constexpr auto fields = std::make_tuple(
      Field<&T::run>{"run", Need::Required}, Field<&T::outputs>{"outputs", Need::Default},
      Field<&T::name>{"name", Need::Optional}, Field<&T::folder>{"folder", Need::Optional},
      Field<&T::platform>{"platform", Need::Optional});
};
