// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::keycheck {

KeyCheck webhook_check(Context& ctx, std::string_view base, std::optional<std::string_view> profile) {
  auto address = secret_value(ctx.secrets, base, profile);
  if (!address) return KeyCheck::saved();
  if (auto problem = announce::address_problem(base, *address)) return {CheckState::rejected, *problem};
  return KeyCheck::saved_first_publish(base);
}

}  // namespace pl::publish::keycheck
