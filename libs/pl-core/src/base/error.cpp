/*
 * Builds errors of several kinds and turns them into text. The free functions each wrap their
 * arguments in one alternative of a variant, and Error::display visits it with Display, which has
 * an overload per alternative. The text is put together only on display, so callers can still
 * examine the fields, such as an errno, before that.
 */
#include "pl/base/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace pl {

namespace {
struct Display {
  std::string operator()(const error::Message& m) const { return m.text; }
  std::string operator()(const error::NotFound& m) const { return "not found: " + m.what; }
  std::string operator()(const error::NotInstalled& m) const {
    if (!m.why.empty()) return m.why;
    return m.program + " is not installed (or not on PATH)";
  }
  std::string operator()(const error::CommandFailed& m) const {
    // With command "ls", code 2 and tail "no file" this reads: `ls` failed (exit 2): no file.
    std::string out = fmt::format("`{}` failed ({})", m.command, exit_text(m.code, m.signal));
    if (!m.tail.empty()) {
      out += ": ";
      out += m.tail;
    }
    return out;
  }
  std::string operator()(const error::WithData& m) const { return m.message; }
  std::string operator()(const error::Io& m) const {
    // Zero marks an error from io_message, whose text is shown unchanged.
    if (m.errnum == 0) return m.custom;
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(m.errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, m.errnum);
  }
  std::string operator()(const error::Json& m) const {
    if (!m.pos) return m.message;
    return fmt::format("{} at line {} column {}", m.message, m.pos->line, m.pos->column);
  }
};
}  // namespace

std::string Error::display() const { return std::visit(Display{}, repr_); }

Error msg(std::string text) { return Error(error::Message{std::move(text)}); }
Error not_found(std::string what) { return Error(error::NotFound{std::move(what)}); }
Error not_installed(std::string program, std::string why) {
  return Error(error::NotInstalled{std::move(program), std::move(why)});
}
Error command_failed(std::string command, std::optional<int32_t> code, std::string tail,
                     std::optional<int32_t> signal) {
  return Error(error::CommandFailed{std::move(command), code, std::move(tail), signal});
}

// The code wins when both values are given.
std::string exit_text(std::optional<int32_t> code, std::optional<int32_t> signal) {
  if (code) return fmt::format("exit {}", *code);
  if (signal) return fmt::format("killed by signal {}", *signal);
  return "no exit status (it was stopped)";
}
Error io_error(int errnum) { return Error(error::Io{errnum, {}}); }
// Reads errno at once, so call it before anything that may overwrite errno, such as close.
Error last_os_error() { return io_error(errno); }
Error io_message(std::string text) { return Error(error::Io{0, std::move(text)}); }
// Without a position, the display is the bare message.
Error json_error(std::string message, std::optional<error::JsonPos> pos) {
  return Error(error::Json{std::move(message), pos});
}

}  // namespace pl
