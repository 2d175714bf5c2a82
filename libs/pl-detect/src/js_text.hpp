#pragma once
// JavaScript and TypeScript text as the configuration readers scan it, with
// strings, template strings, comments and brackets respected; nothing is run.
// The scanner of configuration modules (config_module.cpp), for readers that
// look into what a module works out, such as the paths a bundler writes to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::detect::stacks::js {

// The text without "//" and "/* */" comments; strings kept whole.
std::string without_js_comments(std::string_view text);
// The index of the quote that closes the string opening at `at` (the text's size when it never closes).
size_t string_end(std::string_view text, size_t at);
// The index of the bracket that closes the one at `open`; npos when it never closes.
size_t matching(std::string_view text, size_t open);
size_t skip_space(std::string_view code, size_t at);
std::string_view trimmed(std::string_view s);
// The identifier at `at` (empty when none starts there), and whether `word` stands there on its own.
std::string_view ident_at(std::string_view code, size_t at);
bool word_at(std::string_view code, size_t at, std::string_view word);
// The pieces of a list between brackets split at its top-level commas.
std::vector<std::string_view> top_level_pieces(std::string_view inner);

// Where the object the file exports opens ("{"): `module.exports` or `export
// default`, followed through names, functions and `defineConfig(…)`.
Result<size_t> exported_object(std::string_view code);
// Where a name is declared: the index of its `function`, or of the value
// after the "=" of its `const`, `let` or `var`.
struct Declared {
  size_t at;
  bool function;
  bool constant = false;  // `const`: its value is the one it is given
};
std::optional<Declared> declared(std::string_view code, std::string_view name);
// The text of a string literal that starts at `at` and ends the expression there.
std::optional<std::string> literal_at(std::string_view code, size_t at);
// The value text of member `key` of the object literal `object` (its braces
// included); for a shorthand member, the name itself.
std::optional<std::string_view> member(std::string_view object, std::string_view key);
// The expression that starts at `at`: up to a top-level ",", ";" or line end,
// or the bracket that closes around it.
std::string_view expression_at(std::string_view code, size_t at);

}  // namespace pl::detect::stacks::js
