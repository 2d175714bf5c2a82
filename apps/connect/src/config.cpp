// Putting one MCP server entry into an agent's configuration file, or taking
// it out, with every change read back before the file is written.
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

namespace {

pl::Error said(std::string text) { return pl::msg(std::move(text)); }

// The document without our entry, and without the section when that leaves it empty.
pl::json::Value stripped(pl::json::Value doc, std::string_view key, std::string_view name) {
  if (auto* top = doc.as_object())
    if (auto* section = top->find(key))
      if (auto* members = section->as_object()) {
        members->erase(name);
        if (members->empty()) top->erase(key);
      }
  return doc;
}

const pl::json::Value* entry_of(const pl::json::Value& doc, std::string_view key, std::string_view name) {
  const auto* section = doc.find(key);
  return section && section->as_object() ? section->find(name) : nullptr;
}

bool holds_all(const pl::json::Value& entry, const Fields& fields) {
  if (!entry.as_object()) return false;
  for (const auto& [field, value] : fields) {
    const auto* have = entry.find(field);
    if (!have || !(*have == value)) return false;
  }
  return true;
}

}  // namespace

pl::Status verify(table::Format format, std::string_view key, std::string_view name, const pl::json::Value& before,
                  std::string_view after_text, const Wanted& fields) {
  auto after = parse(format, after_text);
  if (!after) return std::unexpected(said(fmt::format("would not read back: it {}", after.error().display())));
  if (!(stripped(before, key, name) == stripped(*after, key, name)))
    return std::unexpected(said("would change more than our entry"));
  const auto* now = entry_of(*after, key, name);
  if (fields) {
    if (const auto* old = entry_of(before, key, name); old && old->as_object())
      for (const auto& [field, value] : *old->as_object()) {
        if (field == "enabled") continue;
        bool wanted = false;
        for (const auto& f : *fields) wanted = wanted || f.first == field;
        if (wanted) continue;
        const auto* kept = now ? now->find(field) : nullptr;
        if (!kept || !(*kept == value)) return std::unexpected(said("would drop what you added to our entry"));
      }
    if (!now || !holds_all(*now, *fields)) return std::unexpected(said("could not be edited as expected"));
  } else if (now) {
    return std::unexpected(said("could not be edited as expected"));
  }
  return {};
}

pl::Result<std::string> edit(table::Format format, std::string_view key, std::string_view name,
                             std::string_view text, const Wanted& fields) {
  auto before = PL_TRY(parse(format, text));
  if (!before.as_object()) return std::unexpected(said("does not hold an object at the top"));
  if (const auto* section = before.find(key); section && !section->as_object())
    return std::unexpected(said(fmt::format("has a {} that is not a list of servers", key)));
  pl::Result<std::string> out = std::string();
  switch (format) {
    case table::Format::json: out = edit_json(text, key, name, fields); break;
    case table::Format::toml: out = edit_toml(text, key, name, fields); break;
    case table::Format::yaml: out = edit_yaml(text, key, name, fields); break;
  }
  if (!out) return out;
  PL_TRY(verify(format, key, name, before, *out, fields));
  return out;
}

pl::Result<bool> apply(const fs::path& path, table::Format format, std::string_view key, std::string_view name,
                       const Wanted& fields) {
  const fs::path file = real(path);
  const std::string where = file.string();
  auto read = pl::fsx::read_if_exists(file);
  if (!read) {
    const auto* io = read.error().get_if<pl::error::Io>();
    return std::unexpected(
        said(fmt::format("Cannot read {}: {}", where, io ? std::strerror(io->errnum) : read.error().display())));
  }
  const bool missing = !read->has_value();
  const std::string text = missing ? std::string() : std::move(**read);
  auto left = [&](const pl::Error& e) {
    return std::unexpected(said(fmt::format("{} {}. It was left as it is.", where, e.display())));
  };
  auto doc = parse(format, text);
  if (!doc) return left(doc.error());

  const auto* section = doc->find(key);
  const auto* entry = entry_of(*doc, key, name);
  if (!fields) {
    if (missing || !section || !entry) return false;
  } else if (entry && section && section->as_object()) {
    const bool off = entry->as_object() && ((entry->find("enabled") && entry->find("enabled")->as_bool() == false) ||
                                            (entry->find("disabled") && entry->find("disabled")->as_bool() == true));
    if (!off && (fields->empty() || holds_all(*entry, *fields))) return false;
  }
  auto next = edit(format, key, name, text, fields);
  if (!next) return left(next.error());
  if (*next == text) return false;
  PL_TRY(backup(file));
  PL_TRY(write_keeping_mode(file, *next));
  return true;
}

}  // namespace tovik::config
