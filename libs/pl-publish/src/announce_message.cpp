// What an announcement says, per service, and its signature.
#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/net/xml.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/announce.hpp"

namespace pl::publish::announce {

namespace {

// " (beta)" after the name; nothing for stable or no channel.
std::string channel_suffix(const AnnounceFacts& facts) {
  if (facts.channel.empty() || facts.channel == "stable") return {};
  return fmt::format(" ({})", facts.channel);
}

void write_map(json::Writer& w, const std::map<std::string, std::string>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

}  // namespace

std::string cut(std::string_view text, size_t max) {
  size_t count = 0;
  size_t keep_end = 0;  // byte end of the first max - 3 characters
  for (size_t i = 0; i < text.size();) {
    text::decode_at(text, i);
    ++count;
    if (max >= 3 && count == max - 3) keep_end = i;
  }
  if (count <= max) return std::string(text);
  std::string out(text::trim_unicode_end(text.substr(0, keep_end)));
  out += "...";
  return out;
}

std::string excerpt(std::string_view notes) {
  std::string out;
  int kept = 0;
  while (!notes.empty() && kept < 8) {
    const size_t nl = notes.find('\n');
    std::string_view line = notes.substr(0, nl);
    notes = nl == std::string_view::npos ? std::string_view() : notes.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (kept++ > 0) out += '\n';
    out += line;
  }
  return cut(out, 1500);
}

std::string slack_escape(std::string_view text) {
  // Slack reads the same three references as markup does.
  return xml::escape(text);
}

std::string signature(std::string_view secret, std::string_view body) {
  const auto mac = crypto::hmac_sha256(crypto::as_bytes(secret), crypto::as_bytes(body));
  return "sha256=" + ids::hex(mac);
}

Result<std::string> body(Service service, const PublishInput& input, const AnnounceFacts& facts) {
  const std::string notes(text::trim_unicode(input.notes));
  std::string out;
  json::Writer w(out);
  w.begin_object();
  switch (service) {
    case Service::webhook:
      w.key("product"), w.string(input.product.name);
      w.key("version"), w.string(input.version);
      w.key("channel"), w.string(facts.channel.empty() ? "stable" : facts.channel);
      w.key("notes"), w.string(notes);
      w.key("urls"), write_map(w, facts.urls);
      w.key("sha256"), write_map(w, facts.sha256);
      break;
    case Service::discord: {
      std::string text = fmt::format("**{} {}**{} is out.", input.product.name, input.version, channel_suffix(facts));
      if (!notes.empty()) text += "\n" + notes;
      for (const auto& [label, url] : facts.urls) text += fmt::format("\n{}: {}", label, url);
      w.key("content"), w.string(cut(text, 2000));
      w.key("allowed_mentions"), w.begin_object(), w.key("parse"), w.begin_array(), w.end_array(), w.end_object();
      break;
    }
    case Service::slack: {
      std::string text = fmt::format("*{} {}*{} is out.", slack_escape(input.product.name),
                                     slack_escape(input.version), channel_suffix(facts));
      if (!notes.empty()) text += "\n" + slack_escape(notes);
      for (const auto& [label, url] : facts.urls)
        text += fmt::format("\n<{}|{}>", slack_escape(url), slack_escape(label));
      w.key("text"), w.string(text);
      break;
    }
  }
  w.end_object();
  return out;
}

}  // namespace pl::publish::announce
