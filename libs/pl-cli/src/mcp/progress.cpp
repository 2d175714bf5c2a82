// Progress notifications: the counting and the 250 ms rule on the tool's
// thread, the sending on a thread of the call's own.
#include "pl/cli/mcp/progress.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "pl/base/process.hpp"
#include "pl/base/unicode.hpp"
#include "pl/library/context.hpp"

namespace pl::cli::mcp {

// The hand-off between the tool and its sender: first in, first out.
struct Progress::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<double, std::string>> items;
  bool closed = false;

  void push(double progress, std::string message) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      items.emplace_back(progress, std::move(message));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_one();
  }
  // The next item; none once the queue is closed and empty.
  std::optional<std::pair<double, std::string>> take() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return closed || !items.empty(); });
    if (items.empty()) return std::nullopt;
    auto item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

std::optional<json::Value> progress_token(const json::Value& meta) {
  const json::Value* token = meta.find("progressToken");
  if (token == nullptr) return std::nullopt;
  switch (token->type()) {
    case json::Value::Type::String:
    case json::Value::Type::Int:
    case json::Value::Type::UInt: return *token;
    default: return std::nullopt;
  }
}

Progress::Progress(const RequestContext& request) {
  auto token = progress_token(request.meta);
  if (!token) return;
  auto queue = std::make_shared<Queue>();
  try {
    // Every item in order, each written before the next is taken; a send
    // that fails (the client has gone) is ignored.
    sender_ = std::thread([queue, token = std::move(*token), peer = request.peer] {
      while (auto item = queue->take()) {
        json::Value params = json::Value::object({{"progressToken", token}});
        params["progress"] = item->first;
        params["message"] = std::move(item->second);
        (void)catch_all([&] { peer.notify("notifications/progress", std::move(params)); });
      }
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the call goes on without notifications
  }
  queue_ = std::move(queue);
}

Progress::~Progress() {
  if (!queue_) return;
  queue_->close();
  sender_.detach();
}

void Progress::line(std::string_view text) {
  count_ += 1;
  if (!queue_) return;
  const auto now = clock::steady_now();
  if (last_sent_ && now - *last_sent_ < kProgressEvery) return;
  last_sent_ = now;
  queue_->push(count_, std::string(text::first_chars(text, kProgressMessageChars)));
}

void Progress::finish(std::string_view text) {
  if (!queue_) return;
  queue_->push(count_ + 1, std::string(text));
  queue_->close();
  queue_.reset();
  if (sender_.joinable()) sender_.join();
}

void Progress::finish(const jobs::JobRecord& record) {
  if (record.summary) return finish(*record.summary);
  if (record.error) return finish(*record.error);
  finish("done");
}

LineHandler Progress::lines() {
  return [this](const runner::LogLine& line) { this->line(line.text); };
}

}  // namespace pl::cli::mcp
