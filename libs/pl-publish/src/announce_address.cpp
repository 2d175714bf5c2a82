#include <array>
#include <span>

#include "pl/base/text.hpp"
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/common.hpp"

namespace pl::publish::announce {

namespace {

constexpr std::array<std::string_view, 1> kSlackPrefixes = {kSlackPrefix};
constexpr std::array<std::string_view, 2> kDiscordPrefixes = {"https://discord.com/api/webhooks/",
                                                              "https://discordapp.com/api/webhooks/"};

}  // namespace

Result<Service> service_of(const model::DestinationConfig& config) {
  const auto set = common::opt(config, "service");
  const std::string word = set ? text::unicode_lower(*set) : std::string();
  if (word.empty())
    return std::unexpected(msg(fmt::format(
        "{}: set \"Where to announce\" (service) to slack, discord or webhook in the destination settings",
        config.label)));
  if (word == "slack") return Service::slack;
  if (word == "discord") return Service::discord;
  if (word == "webhook") return Service::webhook;
  return std::unexpected(msg(fmt::format(
      "{}: \"{}\" is not a place to announce. Set \"service\" to slack, discord or webhook.", config.label, word)));
}

std::string_view display_name(Service service) {
  return service == Service::webhook ? "a webhook" : short_name(service);
}

std::string_view short_name(Service service) {
  switch (service) {
    case Service::slack: return "Slack";
    case Service::discord: return "Discord";
    case Service::webhook: break;
  }
  return "webhook";
}

std::string_view address_key(Service service) {
  switch (service) {
    case Service::slack: return "slack:webhook";
    case Service::discord: return "discord:webhook";
    case Service::webhook: break;
  }
  return "webhook:url";
}

Result<std::string> parse_address(Service service, std::string_view address) {
  std::string_view trimmed = text::trim_unicode(address);
  auto normal = http::normalize_url(trimmed);
  auto parts = normal ? http::url_parts(*normal) : std::nullopt;
  bool ok = parts && !parts->host.empty() &&
            (parts->scheme == "https" ||
             (parts->scheme == "http" &&
              (text::eq_ignore_ascii_case(parts->host, "localhost") || parts->host == "127.0.0.1" || parts->host == "[::1]")));
  if (!ok)
    return std::unexpected(msg(fmt::format(
        "The {} address saved in Accounts is not a web address that starts with https://. Paste it again.",
        short_name(service))));
  return *normal;
}

std::optional<std::string> address_problem(std::string_view key, std::string_view text) {
  std::optional<Service> found;
  for (Service s : {Service::slack, Service::discord, Service::webhook})
    if (key == address_key(s)) found = s;
  if (!found) return std::nullopt;
  const Service service = *found;
  if (!parse_address(service, text)) return "Not a web address. It starts with https://.";
  if (service == Service::webhook) return std::nullopt;
  std::string_view trimmed = text::trim_unicode(text);
  std::span<const std::string_view> prefixes =
      service == Service::slack ? std::span<const std::string_view>(kSlackPrefixes)
                                : std::span<const std::string_view>(kDiscordPrefixes);
  for (auto prefix : prefixes)
    if (trimmed.starts_with(prefix)) return std::nullopt;
  return fmt::format("Not a {} webhook address. It starts with {}.", short_name(service), prefixes.front());
}

}  // namespace pl::publish::announce
