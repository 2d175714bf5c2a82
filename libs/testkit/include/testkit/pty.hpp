#pragma once
// A pseudo-terminal for the tests of what only a person at a terminal can do:
// a child program (or this process's own standard input and output) on a
// terminal, with a reply typed at each prompt when it appears.

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/testkit.hpp"

namespace testkit {

// When the terminal has shown `prompt` (after the previous prompt's place),
// `reply` is typed as it is: "text\n" for a line, "\x04" for the end of
// input at the start of a line, "\x03" for Ctrl+C.
struct PtyReply {
  std::string prompt;
  std::string reply;
};

// Which of the child's standard streams leave the terminal.
enum class Redirect { none, stdin_null, stdout_pipe };

struct PtyRun {
  int status = -1;      // exit status; 128 + signal when killed
  std::string screen;   // what the terminal showed ("\r\n" read as "\n")
  std::string out;      // standard output, only with Redirect::stdout_pipe
  std::string err;      // standard error (always a pipe, so it can be told apart)
  bool echo_at_end = false;  // the terminal echoes typed characters after the child ended
  size_t replies_typed = 0;
};

// Starts program on a new pseudo-terminal (its controlling terminal, its
// standard input and output unless redirected) and answers the prompts in
// order. A child still running after 60 seconds is killed (status 137 then):
// a safety net for a prompt that never comes, not a time limit of any test.
PtyRun run_in_pty(const std::string& program, const std::vector<std::string>& args, const Env& env,
                  const std::vector<PtyReply>& replies, Redirect redirect = Redirect::none);

// This process's standard input and output on a pseudo-terminal until
// finish(), which puts them back and gives what the terminal showed. Fail no
// assertion in between: gtest writes its messages to standard output.
class PtyStdio {
 public:
  explicit PtyStdio(std::vector<PtyReply> replies);
  ~PtyStdio();
  PtyStdio(const PtyStdio&) = delete;
  PtyStdio& operator=(const PtyStdio&) = delete;
  std::string finish();

 private:
  int master_ = -1;
  int saved_in_ = -1;
  int saved_out_ = -1;
  std::string screen_;
  std::thread typist_;
  bool finished_ = false;
};

}  // namespace testkit
