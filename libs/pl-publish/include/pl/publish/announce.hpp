#pragma once
// The announcement destination. What an announcement links to is fixed when
// its request is filed and kept inside the request's input, so approving it
// later announces exactly what the person saw.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/product.hpp"
#include "pl/release/history.hpp"

namespace pl {
class Context;
}

namespace pl::publish::announce {

struct AnnounceFacts {
  std::map<std::string, std::string> urls;    // destination label -> address
  std::map<std::string, std::string> sha256;  // file name -> lowercase hexadecimal digest
  std::string channel;                        // "stable", "beta" or "alpha"
  friend bool operator==(const AnnounceFacts&, const AnnounceFacts&) = default;
};

enum class Service { slack, discord, webhook };

// The stored address, trimmed and read as a URL: https, or http to this
// machine. "The {short name} address saved in Accounts is not a web address
// that starts with https://. Paste it again." otherwise.
Result<std::string> parse_address(Service service, std::string_view address);
// What is wrong with an address being saved under "slack:webhook",
// "discord:webhook" or "webhook:url"; none for other keys.
std::optional<std::string> address_problem(std::string_view key, std::string_view text);

// What filing an announcement fixes: the facts, the text to post (the
// request's notes) and warnings for its plan.
struct Prepared {
  AnnounceFacts facts;
  std::string text;
  std::vector<std::string> warnings;
};
Result<Prepared> prepare(Context& ctx, const model::Product& product, const model::DestinationConfig& config,
                         std::string_view version, std::string_view notes);
// The published release record of the version; an announcement of anything
// else is refused, at filing and again when the approved request starts.
Result<release::history::Release> ensure_published(const Context& ctx, const model::Product& product,
                                                   std::string_view version);

}  // namespace pl::publish::announce

template <>
struct pl::json::Record<pl::publish::announce::AnnounceFacts> {
  using T = pl::publish::announce::AnnounceFacts;
  static constexpr std::string_view name = "AnnounceFacts";
  static constexpr auto fields =
      std::make_tuple(Field<&T::urls>{"urls", Need::Required}, Field<&T::sha256>{"sha256", Need::Required},
                      Field<&T::channel>{"channel", Need::Required});
};
