// Reading the setup file with the guards a file from a shared repository
// needs, and saving this Mac's setup into it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/durable.hpp"

namespace pl::flow::project_setup {

namespace {

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The whole setup but the save stamp.
bool same_content(const ProjectSetup& a, const ProjectSetup& b) {
  ProjectSetup x = a;
  x.saved = b.saved;
  x.saved_by = b.saved_by;
  return x == b;
}

// A destination's kind, name and environment as the file holds them: one
// line without control text, as when they are typed, since every list and
// plan shows them.
std::optional<std::string> destination_text_refusal(const SetupDestination& d) {
  const TextRule rule{destinations::kMaxSettingBytes, false, "a name"};
  if (auto why = text_refusal("The destination's kind", d.kind, rule)) return why;
  if (auto why = text_refusal("The destination's name", d.label, rule)) return why;
  return text_refusal("The destination's environment", d.environment, rule);
}

}  // namespace

fs::path file_path(const fs::path& root) { return root / kFolder / kFile; }

FileRead read_inner(const fs::path& root) {
  const fs::path path = file_path(root);
  const std::string shown = path.string();
  // One byte past the limit tells a file that is too large.
  auto bytes = fsx::read_project_prefix(path, kReadLimit + 1);
  if (!bytes) {
    const auto* io = bytes.error().get_if<error::Io>();
    if (io && (io->errnum == ENOENT || io->errnum == ENOTDIR)) return NothingThere{};
    if (io && io->errnum == 0)
      return ReadFailure{fmt::format("{} is a link or not a plain file, so Portlark does not read it.", shown)};
    return ReadFailure{fmt::format("{} could not be read ({}).", shown, bytes.error().display())};
  }
  if (bytes->size() > kReadLimit)
    return ReadFailure{fmt::format("{} is larger than 1 MB, so Portlark does not read it.", shown)};
  if (auto generic = json::parse_value(*bytes); generic && generic->as_object())
    if (const auto* schema = generic->find("schema"); schema && schema->type() != json::Value::Type::Float)
      if (auto n = schema->as_u64(); n && *n > kSchema)
        return ReadFailure{fmt::format("{} was made by a newer Portlark (schema {}). Update Portlark to use it.", shown, *n),
                           true};
  auto setup = parse(*bytes);
  if (!setup) return ReadFailure{fmt::format("{} could not be read ({}).", shown, setup.error().display())};
  // Each value as written passes the same check as one typed at the command
  // line (a setting the kind does not have, a control character, a value too
  // long, the kind's own rule), or the whole file is refused: a file taken in
  // part would set up a destination other than the one it describes. What a
  // shared file must not carry (secrets, this computer's paths and programs)
  // is left out below with a note instead.
  // Every destination is checked, so one sentence names every problem.
  std::vector<std::string> problems;
  for (size_t i = 0; i < setup->destinations.size(); ++i) {
    const SetupDestination& d = setup->destinations[i];
    // The file is named once, each problem after it by its destination.
    const auto said = [&](std::string_view which, std::string_view why) {
      return problems.empty() ? fmt::format("{} ({}): {}", shown, which, why) : fmt::format("Also {}: {}", which, why);
    };
    if (auto why = destination_text_refusal(d)) {
      problems.push_back(said(fmt::format("destination {} of the file", i + 1), *why));
      continue;
    }
    if (!publish::registry::destination(d.kind)) continue;  // a kind of a newer Portlark: left out with a note
    const model::DestinationConfig config{d.kind, d.label, d.settings, d.environment, d.channel};
    const model::DestinationConfig paths{d.kind, d.label, d.paths, d.environment, d.channel};
    const bool plain_label = !d.label.empty() && !eco::report::secret_shape(d.label);
    const std::string which =
        plain_label ? fmt::format("destination {}", d.label) : fmt::format("destination {} of the file", i + 1);
    for (const auto* c : {&config, &paths})
      if (auto checked = destinations::check_settings(*c); !checked) {
        problems.push_back(said(which, checked.error().display()));
        break;
      }
  }
  if (!problems.empty()) return ReadFailure{fmt::format("{}", fmt::join(problems, " ")), false, true};
  Notes notes = sanitize(root, *setup);
  return Noted{std::move(*setup), std::move(notes)};
}

Status check_before_add(const fs::path& root) {
  const FileRead read = read_inner(root);
  const auto* failure = std::get_if<ReadFailure>(&read);
  if (failure == nullptr || !failure->refused) return ok();
  return std::unexpected(destinations::refused_setting(
      kShown, failure->message + " Nothing was added: fix the file, then add the folder again."));
}

Result<std::optional<Noted>> read_noted(const fs::path& root) {
  FileRead read = read_inner(root);
  if (auto* failure = std::get_if<ReadFailure>(&read)) {
    if (failure->refused)
      return std::unexpected(destinations::refused_setting(kShown, failure->message + " Nothing was taken from it."));
    return std::unexpected(msg(failure->newer ? failure->message : failure->message + " Nothing was taken from it."));
  }
  if (auto* noted = std::get_if<Noted>(&read)) return std::optional<Noted>(std::move(*noted));
  return std::optional<Noted>();
}

Result<SaveOutcome> save(Context& context, const model::Product& product) {
  Noted built = PL_TRY(from_library(context, product));
  ProjectSetup& setup = built.setup;
  for (size_t i = 0; i < setup.destinations.size(); ++i)
    if (auto why = destination_text_refusal(setup.destinations[i]))
      return std::unexpected(msg(fmt::format("Destination {} cannot go into {}: {} Rename it, then save again. "
                                             "Nothing was written.",
                                             i + 1, kShown, *why)));
  const fs::path folder = product.root / kFolder;
  const fs::path path = folder / kFile;
  if (is_link(folder))
    return std::unexpected(msg(".toviklabs is a link, so the setup was not saved: replace it with a plain folder."));
  if (is_link(path))
    return std::unexpected(
        msg(fmt::format("{} is a link, so the setup was not saved: replace it with a plain file.", kShown)));
  SaveOutcome out{path.string(), false, built.notes, ""};
  FileRead existing = read_inner(product.root);
  if (const auto* failure = std::get_if<ReadFailure>(&existing))
    return std::unexpected(msg(failure->newer ? failure->message
                                              : failure->message + " It was not replaced: fix or delete it, then save again."));
  if (const auto* old = std::get_if<Noted>(&existing)) {
    // A Mac without the project's update keys never removes them from the file.
    if (!setup.update_keys.tauri) setup.update_keys.tauri = old->setup.update_keys.tauri;
    if (!setup.update_keys.sparkle) setup.update_keys.sparkle = old->setup.update_keys.sparkle;
    if (same_content(setup, old->setup)) {
      out.message = fmt::format("Already saved in {}; nothing changed.", kShown);
      return out;
    }
  }
  setup.saved = dates::now_rfc3339();
  const std::string text = file_text(setup);
  if (eco::report::secret_shape(text))
    return std::unexpected(msg("The setup was not saved: something in it looks like a secret. Nothing was written."));
  PL_TRY(store::write_atomic(path, text));
  out.written = true;
  out.message = fmt::format("Saved setup to {}. Commit it to share it.", kShown);
  return out;
}

}  // namespace pl::flow::project_setup
