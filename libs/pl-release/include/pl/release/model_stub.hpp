#pragma once
// Stand-in for the product model's channel until the model lands on this branch.
#include <cstdint>
namespace pl::model {
enum class Channel : uint8_t { stable, beta, alpha };
}
