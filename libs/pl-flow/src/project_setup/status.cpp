// How the setup file stands against this Mac's library, section by section.
#include <algorithm>
#include <map>

#include "pl/base/text.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/library/context.hpp"

namespace pl::flow::project_setup {

namespace {

// Custom targets are matched by id and compared whole, so their order does not matter and one
// missing on either side is a difference. Detected targets are compared by their enabled switch
// alone.
bool targets_differ(const std::vector<SetupTarget>& mine, const std::vector<SetupTarget>& file) {
  auto custom_set = [](const std::vector<SetupTarget>& list) {
    // If an id repeats, the later entry wins.
    std::map<std::string, SetupTarget> out;
    for (const auto& t : list)
      if (t.custom) out.insert_or_assign(t.id, t);
    return out;
  };
  if (custom_set(mine) != custom_set(file)) return true;
  // Detected targets count only where both sides list them.
  for (const auto& m : mine) {
    if (m.custom) continue;
    auto f = std::ranges::find_if(file, [&](const SetupTarget& t) { return !t.custom && t.id == m.id; });
    if (f != file.end() && f->enabled != m.enabled) return true;
  }
  return false;
}

// Two absent values are equal; one absent and one present differ.
template <class T>
bool optional_differs(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() != b.has_value() || (a && *a != *b);
}

}  // namespace

// Unlike optional_differs, a key named on one side alone is no difference. Both sides must name a
// key of the same kind and disagree.
bool keys_differ(const SetupUpdateKeys& a, const SetupUpdateKeys& b) {
  auto pair_differs = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
    return x && y && *x != *y;
  };
  return pair_differs(a.tauri, b.tauri) || pair_differs(a.sparkle, b.sparkle);
}

// These words are matched as well as shown: merge_on_add searches the changed sections for the
// destinations label, and taken_words replaces it.
std::string_view label(Sec sec) {
  switch (sec) {
    case Sec::environments: return "environments";
    case Sec::build_targets: return "build targets";
    case Sec::destinations: return "destinations";
    case Sec::signing: return "signing";
    case Sec::dmg_layout: return "DMG layout";
    case Sec::ship_steps: return "Ship steps";
  }
  return "";
}

bool sec_differs(Sec sec, const ProjectSetup& mine, const ProjectSetup& file) {
  switch (sec) {
    case Sec::environments: return mine.environments != file.environments;
    case Sec::build_targets: return targets_differ(mine.targets, file.targets);
    case Sec::destinations: return mine.destinations != file.destinations;
    case Sec::signing: return optional_differs(mine.signing, file.signing);
    case Sec::dmg_layout: return optional_differs(mine.dmg, file.dmg);
    case Sec::ship_steps: return optional_differs(mine.scenario, file.scenario);
  }
  return false;
}

// The order here is the order readers see. Update keys are not a Sec, so they are compared apart
// and land before environments: signing, update keys, environments.
std::vector<std::string> sections_differ(const ProjectSetup& mine, const ProjectSetup& file) {
  std::vector<std::string> out;
  for (Sec sec : {Sec::build_targets, Sec::destinations, Sec::signing, Sec::dmg_layout, Sec::ship_steps})
    if (sec_differs(sec, mine, file)) out.emplace_back(label(sec));
  if (keys_differ(mine.update_keys, file.update_keys)) out.emplace_back("update keys");
  if (sec_differs(Sec::environments, mine, file)) out.emplace_back(label(Sec::environments));
  return out;
}

std::string join_words(const std::vector<std::string>& words) { return text::join_words(words); }

// A library that cannot be read fails the call, while a setup file that cannot be read is reported
// inside the result as a problem, with no comparison made. With no file, just the path and the
// library's notes are filled in.
Result<SetupStatus> status(Context& context, const model::Product& product) {
  Noted mine = PL_TRY(from_library(context, product));
  SetupStatus out;
  out.path = file_path(product.root).string();
  // Only the notes are moved out; mine.setup is still needed for the comparison below.
  out.left_out = std::move(mine.notes);
  FileRead read = read_inner(product.root);
  if (const auto* failure = std::get_if<ReadFailure>(&read)) {
    out.exists = true;
    out.problem = failure->message;
  } else if (const auto* file = std::get_if<Noted>(&read)) {
    out.exists = true;
    // An empty string in the file is treated as no value, so saved stays unset.
    if (!file->setup.saved.empty()) out.saved = file->setup.saved;
    if (!file->setup.saved_by.empty()) out.saved_by = file->setup.saved_by;
    out.differs = sections_differ(mine.setup, file->setup);
  }
  return out;
}

}  // namespace pl::flow::project_setup
