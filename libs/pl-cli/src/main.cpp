#include <string>
#include <variant>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/parse.hpp"
#include "pl/base/process.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"

int main(int argc, char** argv) {
  // SIGPIPE stays ignored (the runner writes to children that may have gone);
  // a closed standard output ends the program quietly in sink::out instead.
  pl::process_init(pl::FrontEnd::Cli);
  pl::cli::stop_jobs_on_signal();
  // A usage error, help or the version end here, before anything is opened.
  auto outcome = pl::cli::parse(argc, argv);
  if (const auto* done = std::get_if<pl::cli::Exit>(&outcome)) {
    pl::cli::sink::out(done->out);
    pl::cli::sink::err(done->err);
    pl::exit_now(done->code);
  }
  const auto& invocation = std::get<pl::cli::Invocation>(outcome);
  const bool json_failure = pl::cli::json_failure(invocation);
  int code = 1;
  const std::string crash = pl::catch_all([&] {
    auto ctx = pl::cli::open_context();
    if (!ctx) {
      const std::string sentence = "Cannot open the Portlark library: " + ctx.error().display();
      if (json_failure) pl::cli::print_json(pl::cli::answers::failure_answer(sentence, std::nullopt));
      pl::cli::sink::err(sentence + "\n");
      code = 1;
      return;
    }
    auto result = pl::cli::dispatch(*ctx, invocation);
    if (result) {
      code = *result;
      return;
    }
    const std::string sentence = result.error().display();
    if (json_failure) pl::cli::print_json(pl::cli::answers::failure_answer(sentence, std::nullopt));
    // A sentence may repeat stored text (a target's or product's name): the sink escapes it.
    pl::cli::sink::err(sentence + "\n");
    // Every failure here, a refused setting value included, is 1 (help's exit
    // codes); 2 is the parser's and `wait`'s own.
    code = 1;
  });
  if (!crash.empty()) {
    if (json_failure) pl::cli::print_json(pl::cli::answers::failure_answer(crash, std::nullopt));
    pl::cli::sink::err(crash + "\n");
    code = 1;
  }
  pl::cli::sink::out({});
  pl::exit_now(code);
}
