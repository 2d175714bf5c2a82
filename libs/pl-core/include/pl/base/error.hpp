#pragma once
// The one error of the libraries, and the result types built on it.
//
// Expected failures travel as values (Result / Status); exceptions are bugs and
// are caught at thread entries and job boundaries (see pl/guard.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pl {

namespace json {
class Value;
}

namespace error {
struct Message {
  std::string text;
};
struct NotFound {
  std::string what;
};
struct NotInstalled {
  std::string program;
  std::string why;  // the sentence shown instead, when installing cannot help
};
struct CommandFailed {
  std::string command;
  std::optional<int32_t> code;
  std::string tail;
  std::optional<int32_t> signal;  // the signal that ended it, when one did and no stop was asked
};
struct WithData {
  std::string message;
  // Shared so that Error stays cheap to copy; never changed after construction.
  std::shared_ptr<const json::Value> data;
};
struct Io {
  int errnum = 0;           // 0 when `custom` carries the text
  std::string custom;
};
struct JsonPos {
  uint32_t line = 0;
  uint32_t column = 0;
};
struct Json {
  std::string message;
  std::optional<JsonPos> pos;  // only for errors found while reading text
};
}  // namespace error

class Error {
 public:
  using Repr = std::variant<error::Message, error::NotFound, error::NotInstalled, error::CommandFailed,
                            error::WithData, error::Io, error::Json>;

  Error(error::Message v) : repr_(std::move(v)) {}
  Error(error::NotFound v) : repr_(std::move(v)) {}
  Error(error::NotInstalled v) : repr_(std::move(v)) {}
  Error(error::CommandFailed v) : repr_(std::move(v)) {}
  Error(error::WithData v) : repr_(std::move(v)) {}
  Error(error::Io v) : repr_(std::move(v)) {}
  Error(error::Json v) : repr_(std::move(v)) {}

  const Repr& repr() const { return repr_; }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&repr_);
  }
  template <class A>
  bool is() const {
    return std::holds_alternative<A>(repr_);
  }

  // The one sentence every front end shows.
  std::string display() const;

 private:
  Repr repr_;
};

Error msg(std::string text);
Error not_found(std::string what);
// `why` replaces "{program} is not installed (or not on PATH)" where that
// would mislead (a program only another system has).
Error not_installed(std::string program, std::string why = {});
Error command_failed(std::string command, std::optional<int32_t> code, std::string tail,
                     std::optional<int32_t> signal = std::nullopt);

// How a program ended, as every message shows it: "exit 3"; "killed by
// signal 9" for a signal nobody here sent; "no exit status (it was stopped)"
// when neither is known (a stop, a time limit).
std::string exit_text(std::optional<int32_t> code, std::optional<int32_t> signal = std::nullopt);
// Defined with the JSON facility: the data go into a failed job's record.
Error with_data(std::string message, json::Value data);
// An operating-system error by number ("... (os error N)").
Error io_error(int errnum);
// The current errno.
Error last_os_error();
// An I/O failure described by a sentence of its own.
Error io_message(std::string text);
Error json_error(std::string message, std::optional<error::JsonPos> pos = std::nullopt);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;
// Operations whose refusals are plain sentences for the caller to embed.
template <class T>
using Checked = std::expected<T, std::string>;

inline Status ok() { return {}; }

namespace detail {
template <class T, class E>
T unwrap(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void unwrap(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace pl

// Early return of the error side; evaluates to the value (or void).
#define PL_TRY(...)                                                       \
  ({                                                                      \
    auto pl_try_result_ = (__VA_ARGS__);                                  \
    if (!pl_try_result_) [[unlikely]]                                     \
      return std::unexpected(std::move(pl_try_result_).error());          \
    ::pl::detail::unwrap(std::move(pl_try_result_));                      \
  })
