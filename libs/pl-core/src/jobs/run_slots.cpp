#include "pl/jobs/run_slots.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace pl::jobs {

struct RunSlots::State {
  std::mutex mutex;
  std::condition_variable cv;
  int free = 0;
  uint64_t next_ticket = 0;
  std::deque<uint64_t> line;  // tickets of the waiters, oldest first
};

RunSlots::RunSlots(int permits) : s_(std::make_shared<State>()) { s_->free = permits < 0 ? 0 : permits; }

RunSlots::Permit& RunSlots::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
  }
  return *this;
}

void RunSlots::Permit::release() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mutex);
    ++s_->free;
  }
  s_->cv.notify_all();
  s_.reset();
}

RunSlots::Place::Place(Place&& o) noexcept
    : s_(std::move(o.s_)), permit_(std::move(o.permit_)), ticket_(std::exchange(o.ticket_, std::nullopt)) {
  o.permit_.reset();
}

RunSlots::Place::~Place() { leave(); }

void RunSlots::Place::leave() {
  if (!ticket_ || !s_) return;
  {
    std::lock_guard lock(s_->mutex);
    std::erase(s_->line, *ticket_);
  }
  ticket_.reset();
  // The next in line may be free to go now.
  s_->cv.notify_all();
}

std::optional<RunSlots::Permit> RunSlots::Place::wait(const runner::CancelToken& stop) {
  if (stop.is_cancelled()) {
    leave();
    permit_.reset();
    return std::nullopt;
  }
  if (permit_) return std::exchange(permit_, std::nullopt);
  if (!ticket_) return std::nullopt;
  // Registered without the lock held: the callback runs at once when the
  // token has fired meanwhile, and it takes the lock itself.
  auto state = s_;
  auto reg = stop.on_cancel([state] {
    { std::lock_guard lock(state->mutex); }
    state->cv.notify_all();
  });
  std::optional<Permit> out;
  {
    std::unique_lock lock(s_->mutex);
    uint64_t ticket = *ticket_;
    s_->cv.wait(lock, [&] { return stop.is_cancelled() || (s_->free > 0 && s_->line.front() == ticket); });
    if (!stop.is_cancelled()) {
      --s_->free;
      out.emplace(Permit(s_));
    }
  }
  leave();
  return out;
}

RunSlots::Place RunSlots::arrive() {
  std::lock_guard lock(s_->mutex);
  if (s_->free > 0 && s_->line.empty()) {
    --s_->free;
    return Place(s_, Permit(s_), std::nullopt);
  }
  uint64_t ticket = s_->next_ticket++;
  s_->line.push_back(ticket);
  return Place(s_, std::nullopt, ticket);
}

std::optional<RunSlots::Permit> RunSlots::try_acquire() {
  std::lock_guard lock(s_->mutex);
  if (s_->free == 0 || !s_->line.empty()) return std::nullopt;
  --s_->free;
  return Permit(s_);
}

int RunSlots::available() const {
  std::lock_guard lock(s_->mutex);
  return s_->free;
}

int RunSlots::waiting() const {
  std::lock_guard lock(s_->mutex);
  return static_cast<int>(s_->line.size());
}

}  // namespace pl::jobs
