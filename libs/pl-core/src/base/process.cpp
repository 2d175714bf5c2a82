#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <unistd.h>

#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"

namespace pl {

namespace {
// Never destroyed: a thread may report an error while the process ends.
std::mutex& hook_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<const InternalErrorHook>& hook_slot() {
  static auto* h = new std::shared_ptr<const InternalErrorHook>();
  return *h;
}

std::string reported(std::string text) {
  std::shared_ptr<const InternalErrorHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  // Called outside the lock: a hook may take its time or install another.
  if (hook && *hook) {
    try {
      (*hook)(text);
    } catch (...) {
    }
  }
  return text;
}
}  // namespace

InternalErrorHook set_internal_error_hook(InternalErrorHook hook) {
  auto next = std::make_shared<const InternalErrorHook>(std::move(hook));
  std::lock_guard lock(hook_mutex());
  std::shared_ptr<const InternalErrorHook> old = std::exchange(hook_slot(), std::move(next));
  return old ? *old : InternalErrorHook{};
}

std::string catch_all(const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    return reported(std::string("internal error: ") + e.what());
  } catch (...) {
    return reported("internal error: unknown exception");
  }
}

void exit_now(int code) {
  sink::flush();
  std::_Exit(code);
}

}  // namespace pl
