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
#include "pl/json/record.hpp"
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

// The service the `service` setting names (any case).
Result<Service> service_of(const model::DestinationConfig& config);
// "Slack", "Discord", "a webhook": in titles, steps, notes and errors.
std::string_view display_name(Service service);
// "Slack", "Discord", "webhook": in the address check.
std::string_view short_name(Service service);
// The secret holding the service's address: "slack:webhook", "discord:webhook", "webhook:url".
std::string_view address_key(Service service);
inline constexpr std::string_view kSigningKey = "webhook:secret";
// Where every Slack incoming-webhook address begins.
inline constexpr std::string_view kSlackPrefix = "https://hooks.slack.com/services/";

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

// ---- Messages ----

// At most `max` characters (Unicode scalar values): else the first max - 3,
// trailing white space dropped, and "...".
std::string cut(std::string_view text, size_t max);
// The first 8 lines that are neither blank nor headings ("#"), trimmed,
// joined with line feeds, cut to 1500 characters.
std::string excerpt(std::string_view notes);
// "&", "<" and ">" as Slack's entities.
std::string slack_escape(std::string_view text);
// "sha256=" and the lowercase hexadecimal HMAC-SHA256 of the body bytes.
std::string signature(std::string_view secret, std::string_view body);

}  // namespace pl::publish::announce

template <>
struct pl::json::Record<pl::publish::announce::AnnounceFacts> {
  using T = pl::publish::announce::AnnounceFacts;
  static constexpr std::string_view name = "AnnounceFacts";
  static constexpr auto fields =
      std::make_tuple(Field<&T::urls>{"urls", Need::Required}, Field<&T::sha256>{"sha256", Need::Required},
                      Field<&T::channel>{"channel", Need::Required});
};
