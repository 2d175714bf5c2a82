#pragma once
// The window's own choices (theme, welcome, guide, notifications, the last
// launch choices per coding agent), kept in the store's global document
// "settings" beside the keys the libraries read from it. Reading is tolerant:
// a value that does not fit takes its default; only text that is no JSON
// object, or one with a key given twice, fails a read.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/eco/agents/launch.hpp"
#include "pl/json/record.hpp"

namespace pl::store {
class Store;
}

namespace pl::desktop {

enum class Theme { system, light, dark };

struct AppSettings {
  Theme theme = Theme::system;
  uint32_t welcomed = 0;
  bool guide_dismissed = false;
  bool notifications = true;
  std::map<std::string, agents::launch::LaunchOptions> agent_launch;  // byte order of agent ids
  json::Object others;  // every other key, in the order read; never "mode"
};

// The welcome seen: true 1, false 0, a whole number in 0..2^32-1 written
// without fraction or exponent itself, anything else 0.
uint32_t welcome_version(const json::Value& v);

// The stored settings; the defaults when there is no document. A document that
// does not read is set aside as "bad" (said on standard error) and the
// defaults answered; other read failures are the error's sentence.
std::expected<AppSettings, std::string> settings_of(const store::Store& store);
// Saves the window's five keys; every other key is taken from the document as
// it is at that moment (the page's copy only when there is none readable), so
// a key changed elsewhere since the page read it survives. Answers what was written.
Result<AppSettings> save_settings(const store::Store& store, AppSettings page);

}  // namespace pl::desktop

template <>
struct pl::json::Codec<pl::desktop::AppSettings> {
  static Status read(In in, pl::desktop::AppSettings& out);
  static void write(Writer& w, const pl::desktop::AppSettings& s);
  static Value to_value(const pl::desktop::AppSettings& s);
};
