#include <cstdio>
#include <string_view>

#include "pl/process.hpp"
#include "pl/version.hpp"

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Cli);
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("portlark %s\n", pl::kVersion);
    pl::exit_now(0);
  }
  std::fputs("usage: portlark --version\n", stderr);
  pl::exit_now(2);
}
