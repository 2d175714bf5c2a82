// libFuzzer target: arbitrary bytes through the JSON reader and the command
// reader. What reads must write back to text that reads as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/json/json.hpp"
#include "pl/model/command.hpp"

namespace json = pl::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = json::from_text<pl::model::CommandSpec>(text);
  if (command) {
    auto again = json::from_text<pl::model::CommandSpec>(json::to_pretty(*command));
    if (!again || !(*again == *command)) std::abort();
    (void)command->display();
  } else {
    (void)command.error().display();
  }
  auto value = json::parse_value(text);
  if (!value) return 0;
  for (const std::string& written : {json::to_compact(*value), json::to_pretty(*value)}) {
    auto back = json::parse_value(written);
    if (!back || !(*back == *value)) std::abort();
  }
  // A command that reads from text reads the same from the tree; the reverse
  // need not hold (a repeated key fails from text, the tree keeps the last value).
  auto from_tree = json::from_value<pl::model::CommandSpec>(*value);
  if (command && (!from_tree || !(*from_tree == *command))) std::abort();
  return 0;
}
