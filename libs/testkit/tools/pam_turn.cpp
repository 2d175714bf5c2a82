// pl-pam-turn DIR PASSWORD: the PAM turn and pam_wrapper's files for a test
// written in another language (the real-window suite, in Node). It waits for
// the turn, writes under DIR what makes the PAM service "portlark" accept
// exactly PASSWORD for the user it runs as, prints the variables a child
// needs as one JSON object on one line, and holds the turn until its standard
// input ends (the test closes it, or the test itself ends). Status 77 with the
// reason when pam_wrapper is not installed, 2 for a wrong command line.
#include <cstdio>
#include <exception>

#include "pl/base/process.hpp"
#include "pl/json/codec.hpp"
#include "testkit/pam.hpp"

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Probe);
  if (argc != 3) {
    std::fputs("usage: pl-pam-turn DIR PASSWORD\n", stderr);
    return 2;
  }
  try {
    testkit::PamTurn turn;
    auto env = testkit::pam_wrapper_env(turn, argv[1], argv[2], {});
    if (!env) {
      std::fputs("libpam-wrapper or libnss-wrapper is not installed (scripts/install-deps adds them)\n", stderr);
      return 77;
    }
    std::printf("%s\n", pl::json::to_compact(*env).c_str());
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pl-pam-turn: %s\n", e.what());
    return 1;
  }
  return 0;
}
