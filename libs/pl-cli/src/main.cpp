#include <cstdio>
#include <string>
#include <variant>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/parse.hpp"
#include "pl/process.hpp"

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Cli);
  // A usage error, help or the version end here, before anything is opened.
  auto outcome = pl::cli::parse(argc, argv);
  if (const auto* done = std::get_if<pl::cli::Exit>(&outcome)) {
    std::fwrite(done->out.data(), 1, done->out.size(), stdout);
    std::fwrite(done->err.data(), 1, done->err.size(), stderr);
    pl::exit_now(done->code);
  }
  int code = 1;
  const std::string crash =
      pl::catch_all([&] { code = pl::cli::dispatch(std::get<pl::cli::Invocation>(outcome)); });
  if (!crash.empty()) {
    std::fprintf(stderr, "%s\n", crash.c_str());
    code = 1;
  }
  pl::exit_now(code);
}
