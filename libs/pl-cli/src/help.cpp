// Help and usage texts, generated from the tree.
#include "pl/cli/help.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>
#include <vector>

#include "pl/cli/parse.hpp"

namespace pl::cli {

namespace {

using Row = std::pair<std::string, std::string>;

// Builds the usage line and the help page of a command as strings from its Command description;
// printing is left to the caller. Both public functions take the chain of commands from the root
// down: the names of the whole chain form the prefix, and the last one supplies the arguments,
// options and subcommands. The chain must hold at least one command, since back() is read without
// a check. help_text embeds usage_text, which gets its argument part from synopsis, and rows lays
// out each table.
const char* const kHelpCommandText = "Print this message or the help of the given subcommand(s)";

// The right column starts at width + 4: two spaces of indent, the widest left cell and a gap of
// two. With "build" and "help" the width is 5, so "help" is followed by 5 - 4 + 2 = 3 spaces.
// Lines in extra[i] go under row i at that same column.
std::string rows(const std::vector<Row>& table, const std::vector<std::vector<std::string>>& extra = {}) {
  size_t width = 0;
  for (const auto& [left, right] : table) width = std::max(width, left.size());
  std::string out;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& [left, right] = table[i];
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
    // extra may be shorter than the table; rows past its end have no further lines.
    if (i < extra.size())
      for (const std::string& more : extra[i]) out += std::string(width + 4, ' ') + more + "\n";
  }
  return out;
}

// The argument that may stand in place of a positional one ("<ID|--all>").
const Arg* alternative_of(const Command& c, const Arg& positional) {
  for (const Rule& r : c.rules)
    if (r.type == Rule::Type::required_unless && r.a == positional.id)
      for (const Arg& a : c.args)
        if (a.id == r.b) return &a;
  return nullptr;
}

// Each piece brings its own leading space, so the result can be appended straight to the command's
// name and is empty when there is nothing to show.
std::string synopsis(const Command& c) {
  std::string out;
  std::vector<const Arg*> shown_as_alternative;
  for (const Arg& a : c.args) {
    if (!a.positional || a.hidden) continue;
    const std::string name = a.shown_value_name();
    if (const Arg* alt = alternative_of(c, a)) {
      out += fmt::format(" <{}|--{}>", name, alt->long_name());
      // Remembered so that the second loop does not list the same option again on its own.
      shown_as_alternative.push_back(alt);
    } else if (a.kind == Kind::text_list) {
      // A positional list takes this form whatever its required mark says.
      out += fmt::format(" [{}]...", name);
    } else {
      out += a.required ? fmt::format(" <{}>", name) : fmt::format(" [{}]", name);
    }
  }
  // Options come after the positional arguments, whatever their order in c.args. A required one
  // stands bare, an optional one in brackets.
  for (const Arg& a : c.args) {
    if (a.positional || a.hidden) continue;
    if (std::find(shown_as_alternative.begin(), shown_as_alternative.end(), &a) != shown_as_alternative.end()) continue;
    std::string body = "--" + a.long_name();
    if (a.kind != Kind::flag) body += fmt::format(" <{}>", a.shown_value_name());
    if (a.required)
      out += " " + body;
    else
      out += fmt::format(" [{}]{}", body, a.kind == Kind::text_list ? "..." : "");
  }
  return out;
}

}  // namespace

std::string usage_text(std::span<const Command* const> chain) {
  std::string prefix;
  for (const Command* c : chain) prefix += (prefix.empty() ? "" : " ") + c->name;
  const Command& c = *chain.back();
  const std::string own = synopsis(c);
  std::vector<std::string> lines;
  switch (c.sub_mode) {
    case SubMode::none:
      lines = {prefix + own};
      break;
    case SubMode::required:
      lines = {prefix + own + " <COMMAND>"};
      break;
    case SubMode::optional_exclusive:
      // Either the command's own arguments or a subcommand, not both, hence two lines.
      lines = {prefix + own, prefix + " <COMMAND>"};
      break;
    case SubMode::optional_after_own:
      lines = {prefix + own + " [COMMAND]"};
      break;
  }
  std::string out = "Usage: " + lines[0];
  // Seven spaces match the length of "Usage: ", so further forms line up under the first.
  for (size_t i = 1; i < lines.size(); ++i) out += "\n       " + lines[i];
  return out;
}

std::string help_text(std::span<const Command* const> chain, bool long_help) {
  const Command& c = *chain.back();
  const bool root = chain.size() == 1;
  std::string out = c.description + "\n\n" + usage_text(chain) + "\n";

  if (!c.subcommands.empty()) {
    std::vector<Row> table;
    for (const Command& s : c.subcommands) table.emplace_back(s.name, s.description);
    // Added by hand because help is not taken from the subcommand list.
    table.emplace_back("help", kHelpCommandText);
    out += "\nCommands:\n" + rows(table);
  }

  std::vector<Row> arguments;
  for (const Arg& a : c.args)
    if (a.positional && !a.hidden)
      arguments.emplace_back((a.required ? "<" : "[") + a.shown_value_name() + (a.required ? ">" : "]"), a.help);
  if (!arguments.empty()) out += "\nArguments:\n" + rows(arguments);

  std::vector<Row> options;
  std::vector<std::vector<std::string>> extra;
  for (const Arg& a : c.args) {
    if (a.positional || a.hidden) continue;
    // The four spaces take the place of "-h, " in the help row, so the long names line up.
    std::string left = "    --" + a.long_name();
    if (a.kind != Kind::flag) left += fmt::format(" <{}>", a.shown_value_name());
    std::string right = a.help;
    // Writes into right by reference, so it must not be called after right is moved into the table
    // below.
    auto append = [&right](const std::string& s) { right += (right.empty() ? "" : " ") + s; };
    std::vector<std::string> more;
    if (a.default_number) append(fmt::format("[default: {}]", *a.default_number));
    // The only place where long_help matters: the long form gives each value a line of its own,
    // the short form puts them in brackets on the option's row.
    if (a.kind == Kind::bump) {
      if (long_help) {
        more.push_back("Possible values:");
        for (std::string_view w : kBumpWords)
          more.push_back(w == "auto" ? "- auto: What Conventional Commits ask for (patch when the history is not "
                                       "conventional)"
                                     : fmt::format("- {}", w));
      } else {
        append(fmt::format("[possible values: {}]", fmt::join(kBumpWords, ", ")));
      }
    }
    // Keeps extra[i] belonging to options[i]; an option without further lines still gets an empty
    // entry. The help and version rows added after the loop need none.
    extra.resize(options.size());
    extra.push_back(std::move(more));
    options.emplace_back(std::move(left), std::move(right));
  }
  options.emplace_back("-h, --help", "Print help");
  if (root) options.emplace_back("-V, --version", "Print version");
  out += "\nOptions:\n" + rows(options, extra);

  if (root && !c.closing.empty()) out += "\n" + c.closing + "\n";
  return out;
}

}  // namespace pl::cli
