#pragma once
// The command dispatcher: every call of the page goes through the access
// check, the lookup, the decoding of its arguments in table order and then
// its body, on the window's thread or on a worker as commands.def says. Each
// call is answered exactly once, through the host's window thread for work
// done elsewhere. Arguments are never logged: some carry secrets.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pl/desktop/commands.hpp"
#include "pl/json/value.hpp"

namespace pl {
class Context;
}

namespace pl::desktop {

class App;
class Core;

struct Invocation {
  std::string cmd;
  json::Value args;  // an object; anything else counts as {}
  std::string window = "main";
  bool local = true;  // a page the application serves itself
};

using Reply = std::function<void(const Answer&)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}
  // Waits for the calls still running.
  ~Dispatcher() { drain(); }

  // Answers on this thread for refusals and window-thread commands; through
  // Host::post_to_main for the others.
  void invoke(Invocation call, Reply reply);
  // Blocks until every asynchronous call has been answered.
  void drain();

 private:
  Answer run(const CommandEntry& entry, const json::Value& args);

  App& app_;
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t running_ = 0;
};

// The answer of a command that is not in this build yet.
std::string not_found(std::string_view name);

// Runs stored work on the blocking pool with its own reference to the
// context and waits for it; a library that did not open answers its sentence
// without running anything, and work that throws answers "internal error: ...".
using LibraryWork = std::function<Answer(const std::shared_ptr<Context>&)>;
Answer blocking(const Core& core, LibraryWork work);
// The same for work that needs no library.
Answer blocking(std::function<Answer()> work);
// Runs work(0) .. work(n - 1) on the blocking pool all at once and waits for
// every one; work that throws ends that one only.
void blocking_each(size_t n, const std::function<void(size_t)>& work);

}  // namespace pl::desktop
