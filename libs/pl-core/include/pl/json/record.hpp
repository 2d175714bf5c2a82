#pragma once
// The light half of the JSON codec: what a header needs to declare a record's
// table (`Record`, `Field`, `Need`, `Emit`), a unit enum's words (`Enum`) or a
// hand-written form (`Codec`, with out-of-line members). Reading and writing
// them takes codec.hpp (or json.hpp), included only where JSON is read or
// written, so a change to the codec's machinery rebuilds only those files.

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

class In;
class Writer;

enum class Need { Required, Default, Optional };
enum class Emit { Always, NullIfAbsent, OmitIfAbsent, OmitIfEmpty };

template <auto Member>
struct Field {
  std::string_view key;
  Need need;
  Emit emit = Emit::Always;
  bool may_leave_off = false;  // array form: an Optional field that may be missing at the end
};

// Specialised per record: `name` and `fields` (a tuple of Field).
template <class T>
struct Record;
// Specialised per unit enum: `names`, the stored words in enumerator order.
template <class T>
struct Enum;
// Specialised for hand-written forms (unions, newtype variants):
// static Status read(In, T&); static void write(Writer&, const T&); static Value to_value(const T&).
template <class T>
struct Codec {
  static constexpr bool undeclared = true;
};

// Declared for headers whose templates read or write a record (the store's
// documents); codec.hpp defines them, so the file that instantiates such a
// template includes codec.hpp (or json.hpp) itself.
template <class T>
Result<T> from_text(std::string_view text);
template <class T>
std::string to_pretty(const T& v);

}  // namespace pl::json
