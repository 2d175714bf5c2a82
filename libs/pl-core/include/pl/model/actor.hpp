#pragma once
// The coding agent acting for this process, if any. The MCP server sets it when
// a client connects; jobs, approval requests and added products copy it.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "pl/json/record.hpp"
#include "pl/base/locked.hpp"

namespace pl::model {

struct AgentRef {
  std::string client;             // the client name the MCP client reported
  std::string name;               // shown to the person
  std::optional<std::string> id;  // a known coding agent's identifier

  friend bool operator==(const AgentRef&, const AgentRef&) = default;
};

// A handle to one shared slot; copies share it, separately made handles do not.
class Actor {
 public:
  using Slot = Locked<std::optional<AgentRef>, std::shared_mutex>;

  Actor();  // a new, empty slot
  explicit Actor(std::shared_ptr<Slot> slot);

  // The stored agent; none when empty, or when a writer once failed part-way.
  std::optional<AgentRef> get() const;
  // Replaces the stored agent. A slot whose writer failed part-way stays as it
  // is and the given value is dropped. Never fails.
  void set(std::optional<AgentRef> agent) const;

  const std::shared_ptr<Slot>& slot() const { return slot_; }

 private:
  std::shared_ptr<Slot> slot_;
};

}  // namespace pl::model

// "id" is written as null when absent; the array form may leave it off.
template <>
struct pl::json::Record<pl::model::AgentRef> {
  using T = pl::model::AgentRef;
  static constexpr std::string_view name = "AgentRef";
  static constexpr auto fields =
      std::make_tuple(Field<&T::client>{"client", Need::Required}, Field<&T::name>{"name", Need::Required},
                      Field<&T::id>{"id", Need::Optional, Emit::NullIfAbsent, true});
};
