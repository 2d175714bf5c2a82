// Agents' TOML configuration files: read as JSON values, and one MCP server
// entry set or removed through the layout-keeping `toml_doc`.
#include <fmt/format.h>

#include "pl/json/toml.hpp"
#include "tovik/config.hpp"
#include "tovik/toml_doc.hpp"

namespace tovik::config {

pl::Result<pl::json::Value> parse_toml_text(std::string_view text) {
  auto doc = pl::json::from_toml(text);
  if (!doc) return std::unexpected(pl::msg(fmt::format("is not valid TOML ({})", doc.error().display())));
  return doc;
}

pl::Result<std::string> edit_toml(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields) {
  auto doc = toml_doc::parse(text);
  if (!doc) return std::unexpected(pl::msg(fmt::format("is not valid TOML ({})", doc.error().display())));
  using Kind = toml_doc::Kind;
  const toml_doc::Path section{std::string(key)};
  const toml_doc::Path entry{std::string(key), std::string(name)};
  if (!fields) {
    const Kind k = doc->kind(section);
    if (k == Kind::table || k == Kind::implicit || k == Kind::dotted || k == Kind::inline_table) doc->remove(entry);
    return doc->text();
  }
  if (const Kind k = doc->kind(section); k == Kind::value || k == Kind::inline_table || k == Kind::array_of_tables)
    return std::unexpected(pl::msg(fmt::format("has {} written inline; edit it by hand", key)));
  if (const Kind k = doc->kind(entry); k == Kind::value || k == Kind::array_of_tables)
    return std::unexpected(pl::msg("has an entry that is not a table"));
  bool names_enabled = false;
  for (const auto& [field, value] : *fields) {
    if (value.is_null()) return std::unexpected(pl::msg("cannot hold an empty value"));
    names_enabled = names_enabled || field == "enabled";
  }
  PL_TRY(doc->add_table(entry));
  for (const auto& [field, value] : *fields) PL_TRY(doc->set(entry, field, value));
  if (!names_enabled) {
    auto now = PL_TRY(pl::json::from_toml(doc->text()));
    const auto* section_now = now.find(key);
    const auto* entry_now = section_now ? section_now->find(name) : nullptr;
    const auto* enabled = entry_now ? entry_now->find("enabled") : nullptr;
    if (enabled && enabled->as_bool() == false) doc->remove({std::string(key), std::string(name), "enabled"});
  }
  return doc->text();
}

}  // namespace tovik::config
