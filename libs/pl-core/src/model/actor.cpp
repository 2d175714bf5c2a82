#include "pl/model/actor.hpp"

namespace pl::model {

Actor::Actor() : slot_(std::make_shared<Slot>()) {}
Actor::Actor(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

std::optional<AgentRef> Actor::get() const {
  auto copy = slot_->read([](const std::optional<AgentRef>& v) { return v; });
  if (!copy) return std::nullopt;  // poisoned: treated as empty
  return std::move(*copy);
}

void Actor::set(std::optional<AgentRef> agent) const {
  // The swap cannot throw; the old value is destroyed after the lock is released.
  std::optional<AgentRef> old;
  (void)slot_->with([&](std::optional<AgentRef>& v) {
    old = std::move(v);
    v = std::move(agent);
  });
}

}  // namespace pl::model
