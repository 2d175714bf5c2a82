#pragma once
// The registry of destination kinds: one fixed table of slots in catalogue
// order. A kind is present once it is built; until then its slot is empty and
// the kind is absent from every answer below.

#include <memory>
#include <string_view>
#include <vector>

#include "pl/publish/destination.hpp"

namespace pl::publish::registry {

using Factory = std::unique_ptr<Destination> (*)();

// New values, in registry order; the caller owns them.
std::vector<std::unique_ptr<Destination>> destinations();
// The kind whose string matches byte for byte (case matters), or nullptr.
std::unique_ptr<Destination> destination(std::string_view kind);
// The information of every kind, in registry order.
std::vector<DestinationInfo> all();
// The information of the built kinds (the fixed slots), in registry order:
// made once and kept for the life of the process, for tables read often.
const std::vector<DestinationInfo>& built();

namespace hook {
// Adds a kind after the fixed slots, once however often it is called. Only the
// test-support library calls it, so shipped programs never see such a kind.
void append(Factory make);
}  // namespace hook

}  // namespace pl::publish::registry
