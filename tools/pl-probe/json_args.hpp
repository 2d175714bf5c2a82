#pragma once
// Verb arguments given as JSON: a record read from the text of an argument or
// from the file it names, handed to the verb's body; a reading error is the
// verb's failure.

#include <string>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace probe {

template <class T, class F>
int with_json(const std::string& text, const F& then) {
  auto value = pl::json::from_text<T>(text);
  if (!value) return fail(value.error());
  return then(*value);
}

template <class T, class F>
int with_json_file(const std::string& file, const F& then) {
  auto text = pl::fsx::read_all(file);
  if (!text) return fail(text.error());
  return with_json<T>(*text, then);
}

}  // namespace probe
