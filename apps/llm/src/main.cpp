// pl-llm: answers one request with a local GGUF model and exits. The answer
// and one line feed on standard output; a failure as one line on standard
// error, exit status 1. Both leave through the one sink: the answer is a
// model's text and a failure may quote the request's path, so their control
// characters are shown escaped.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/llm/cli.hpp"
#include "pl/llm/request.hpp"

namespace {

int fail(std::string_view message) {
  (void)pl::sink::write(pl::sink::To::err, pl::llm::one_line(message));
  return 1;
}

pl::llm::Answer<std::string> read_request(const pl::llm::Args& args) {
  if (args.kind == pl::llm::Args::Kind::file_request) {
    auto text = pl::fsx::read_all(args.path);
    if (!text) return std::unexpected("The request file could not be read: " + text.error().display());
    if (!pl::text::is_utf8(*text)) return std::unexpected("The request file could not be read: it is not UTF-8 text");
    return *text;
  }
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return std::unexpected(std::string("The request could not be read from stdin: read error"));
  if (!pl::text::is_utf8(text)) return std::unexpected(std::string("The request could not be read from stdin: it is not UTF-8 text"));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const pl::llm::Args args = pl::llm::read_args(std::vector<std::string>(argv + 1, argv + argc));
  if (args.kind == pl::llm::Args::Kind::usage) return fail(pl::llm::kUsage);
  // Asked for, the usage is an answer, not a failure.
  if (args.kind == pl::llm::Args::Kind::help)
    return pl::sink::write(pl::sink::To::out, std::string(pl::llm::kUsage) + "\n") ? 0 : 1;
  if (args.kind == pl::llm::Args::Kind::version) {
    return pl::sink::write(pl::sink::To::out, "pl-llm 0.1.0\n") ? 0 : 1;
  }
  auto text = read_request(args);
  if (!text) return fail(text.error());
  auto request = pl::llm::Request::parse(*text);
  if (!request) return fail(request.error());
  auto answer = pl::llm::engine::answer(*request);
  if (!answer) return fail(answer.error());
  *answer += '\n';
  return pl::sink::write(pl::sink::To::out, *answer) ? 0 : 1;
}
