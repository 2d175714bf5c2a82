#include "pl/publish/channel.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/release/semver.hpp"

namespace pl::publish::channel {

namespace {

namespace semver = pl::release::semver;

std::optional<semver::Version> read(std::string_view version) {
  std::string_view s = bare_version(version);
  // The semver reading would accept one more leading "V"; this one has none.
  if (!s.empty() && s.front() == 'V') return std::nullopt;
  auto v = semver::parse_release_form(s);
  return v ? std::optional(std::move(*v)) : std::nullopt;
}

}  // namespace

std::string_view bare_version(std::string_view version) {
  std::string_view s = text::trim_unicode(version);
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

std::optional<std::string> prerelease(std::string_view version) {
  std::string_view s = bare_version(version);
  s = s.substr(0, s.find('+'));
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash + 1 == s.size()) return std::nullopt;
  return std::string(s.substr(dash + 1));
}

std::optional<std::string> pre_word(std::string_view version) {
  auto part = prerelease(version);
  if (!part) return std::nullopt;
  std::string word;
  for (char c : *part) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    word += text::ascii_lower(c);
  }
  if (word.empty()) return std::nullopt;
  return word;
}

model::Channel effective(model::Channel channel, std::string_view version) {
  if (channel != model::Channel::stable) return channel;
  if (!prerelease(version)) return model::Channel::stable;
  return pre_word(version) == "alpha" ? model::Channel::alpha : model::Channel::beta;
}

std::optional<std::string> note(model::Channel channel, std::string_view version) {
  const model::Channel goes = effective(channel, version);
  if (goes == channel) return std::nullopt;
  return fmt::format("{} is a prerelease version, so it goes out as {}, not as the latest stable release.", version,
                     with_article(goes));
}

std::string_view with_article(model::Channel channel) {
  return channel == model::Channel::alpha ? "an alpha" : "a beta";
}

std::optional<Effective> goes_out(model::Channel channel, const std::optional<std::string>& version) {
  if (!version || text::trim_unicode(*version).empty()) return std::nullopt;
  return Effective{effective(channel, *version), note(channel, *version)};
}

std::string dist_tag(model::Channel channel, std::string_view version) {
  const model::Channel goes = effective(channel, version);
  if (goes == model::Channel::stable) return "latest";
  if (channel != model::Channel::stable) return std::string(model::name(channel));
  // "latest" would make the prerelease the default install, and a range word
  // such as "x" is refused as a tag: such words fall back to the channel's.
  auto word = pre_word(version);
  if (word && *word != "latest" && *word != "x") return *word;
  return std::string(model::name(goes));
}

std::optional<std::string> line_tag(std::string_view tag, std::string_view version) {
  auto v = read(version);
  if (!v) return std::nullopt;
  return fmt::format("{}-{}.{}", tag, v->major, v->minor);
}

std::optional<std::string> channel_feed_name(std::string_view feed_file, std::string_view word) {
  if (feed_file == "latest.json") return fmt::format("{}/latest.json", word);
  constexpr std::string_view head = "latest";
  if (feed_file.size() >= 10 && feed_file.starts_with(head) && feed_file.ends_with(".yml") &&
      (feed_file[head.size()] == '.' || feed_file[head.size()] == '-'))
    return fmt::format("{}{}", word, feed_file.substr(head.size()));
  return std::nullopt;
}

std::optional<std::string> feed_word(model::Channel channel, std::string_view version) {
  const model::Channel really = effective(channel, version);
  if (really == model::Channel::stable) return std::nullopt;
  return pre_word(version).value_or(really == model::Channel::beta ? "beta" : "alpha");
}

bool is_older_than_newest(std::string_view version, const std::vector<std::string>& published) {
  auto mine = read(version);
  if (!mine) return false;
  for (const auto& text : published) {
    auto other = read(text);
    if (other && other->pre.empty() && *other > *mine) return true;
  }
  return false;
}

}  // namespace pl::publish::channel
