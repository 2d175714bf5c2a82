/*
 * Takes a command from a window to its answer. invoke checks permission, finds the entry, and runs
 * it either at once on the calling thread or on the async pool, from where the reply is posted to
 * the main thread. run decodes the arguments, checks the library and calls the body, turning an
 * exception into a failure. Bodies with slow work hand it to the blocking pool and wait for it
 * there, and drain waits until no pooled command is left.
 */
#include "pl/desktop/dispatch.hpp"

#include <future>
#include <latch>

#include <fmt/format.h>

#include "pl/base/process.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/permissions.hpp"
#include "pl/desktop/pool.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop {

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Answer Dispatcher::run(const CommandEntry& entry, const json::Value& args) {
  auto decoded = decode_args(entry, args);
  if (!decoded) return Answer::failure(std::move(decoded.error()));
  if (!entry.body) return Answer::failure(not_found(entry.name));
  // Commands flagged kChecksFirst run even with the library closed and have to deal with that
  // themselves. Bad arguments are reported before a closed library, as decoding comes first.
  if ((entry.shared & kLibrary) && !(entry.shared & kChecksFirst) && !app_.core().is_open())
    return Answer::failure(app_.core().failure());
  Call call(entry.name, std::move(*decoded), app_);
  Answer answer;
  std::string crash = catch_all([&] { answer = entry.body(call); });
  if (!crash.empty()) return Answer::failure(std::move(crash));
  return answer;
}

void Dispatcher::invoke(Invocation call, Reply reply) {
  // Checked before the lookup, so a refused name gets the same answer whether or not it exists.
  if (!allowed(call.cmd, call.window, call.local)) return reply(Answer::failure(not_allowed(call.cmd)));
  const CommandEntry* entry = find_command(call.cmd);
  if (!entry) return reply(Answer::failure(not_found(call.cmd)));
  if (entry->runs == Runs::window) return reply(run(*entry, call.args));
  {
    std::lock_guard lock(mutex_);
    // Counted before the submit, so drain cannot see zero while this command is still queued.
    ++running_;
  }
  WorkerPool::async().submit([this, entry, args = std::move(call.args), reply = std::move(reply)] {
    Answer answer = run(*entry, args);
    // Posted before the count drops: once drain returns, every pooled reply has been handed to the
    // host, though it may not have run yet.
    app_.host().post_to_main([reply, answer] { reply(answer); });
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  });
}

void Dispatcher::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

namespace {
Answer on_blocking_pool(std::function<Answer()> work) {
  std::promise<Answer> done;
  auto result = done.get_future();
  WorkerPool::blocking().submit([&done, work = std::move(work)] {
    Answer answer;
    std::string crash = catch_all([&] { answer = work(); });
    // Reached even when work throws, because catch_all turns that into text; otherwise the caller
    // would wait forever in get().
    done.set_value(crash.empty() ? std::move(answer) : Answer::failure(std::move(crash)));
  });
  return result.get();
}
}  // namespace

Answer blocking(const Core& core, LibraryWork work) {
  if (!core.is_open()) return Answer::failure(core.failure());
  return on_blocking_pool([ctx = core.ctx(), work = std::move(work)] { return work(ctx); });
}

Answer blocking(std::function<Answer()> work) { return on_blocking_pool(std::move(work)); }

// Runs work for 0 to n-1 on the pool and returns when all are finished; with n = 0 it returns at
// once. Calls may overlap and come in any order, and an exception is dropped, so work must store
// its own result or failure by index.
void blocking_each(size_t n, const std::function<void(size_t)>& work) {
  std::latch done(static_cast<std::ptrdiff_t>(n));
  for (size_t i = 0; i < n; ++i)
    WorkerPool::blocking().submit([&done, &work, i] {
      (void)catch_all([&] { work(i); });
      // Outside catch_all, so an index that throws still counts and wait() can end.
      done.count_down();
    });
  done.wait();
}

}  // namespace pl::desktop
