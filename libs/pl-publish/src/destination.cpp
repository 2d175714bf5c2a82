#include "pl/publish/destination.hpp"

namespace pl::publish {

std::vector<Requirement> Destination::requirements(const model::DestinationConfig&) const {
  return info().requirements;
}

}  // namespace pl::publish
