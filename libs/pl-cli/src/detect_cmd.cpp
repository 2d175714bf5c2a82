// `portlark detect`: what a folder or file is, without adding it.
#include <fmt/format.h>
#include <system_error>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/product_cmd.hpp"
#include "pl/cli/target_cmd.hpp"
#include "pl/cli/words.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/model/platform.hpp"
#include "pl/base/text.hpp"
#include "pl/cli/frame.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

void line(std::string_view text) { sink::out(fmt::format("{}\n", text)); }

// What the project's own files say, each kept to its line.
void print_detection(const detect::Detection& d) {
  using sink::one_line;
  line(one_line(d.name));
  if (d.ready_made) line("A ready-made build: Portlark can package and publish it, not rebuild it.");
  if (d.found_in.size() == 1) {
    line(fmt::format("Found in: {}/ (a folder inside the one you chose; add that folder instead)",
                     one_line(d.found_in[0])));
  } else if (d.found_in.size() > 1) {
    std::string some;
    for (size_t i = 0; i < d.found_in.size() && i < 4; ++i) some += (i ? ", " : "") + one_line(d.found_in[i]) + "/";
    line(fmt::format("Found {} separate projects, for example in: {} (add each one on its own)", d.found_in.size(),
                     some));
  }
  if (d.version) line(fmt::format("Version: {}", one_line(*d.version)));
  if (!d.ready_made) {
    std::string stacks;
    for (const auto& s : d.stacks) stacks += (stacks.empty() ? "" : ", ") + stack_name(s);
    line(fmt::format("Stacks: {}", stacks.empty() ? "none found" : stacks));
  }
  for (const auto& t : d.targets)
    line(one_line(fmt::format("Target {}: {}{}  {}", t.id, model::label(t.platform),
                              target_cmd::switch_text(t, model::this_host()), target_cmd::commands_text(t))));
  for (const auto& note : d.notes) line(one_line(fmt::format("Note: {}", note)));
}

}  // namespace

int detect_command(const Invocation& invocation) {
  const auto& args = invocation.args();
  const bool as_json = args.flag("json");
  const fs::path path = detect::source::expand_home(args.text("path"));
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) {
    // Run without the library, so the failure's JSON is answered here.
    const std::string sentence = fmt::format("There is no folder or file at {}.", shown(path));
    if (as_json) print_json(answers::failure_answer(sentence, std::nullopt));
    sink::err(sentence + "\n");
    return 1;
  }
  const detect::Detection detection = detect::import::detect_as_added(path);
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // "." and "./" shown as the folder itself.
  absolute = absolute.lexically_normal();
  if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
  if (auto projects = detect::import::separate_projects(detection, absolute)) {
    if (!as_json) {
      line(detect::import::separate_projects_text(shown(absolute), *projects));
      return 0;
    }
    print_json(separate_projects_answer(absolute, *projects));
    return 0;
  }
  if (as_json)
    print_json(detection);
  else
    print_detection(detection);
  return 0;
}

}  // namespace pl::cli
