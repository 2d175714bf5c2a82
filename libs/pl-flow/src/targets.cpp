// Build target editing: a person's own build command, changes, switching and
// removal, and the checks every front end shares.
#include "pl/flow/targets.hpp"

#include "pl/model/host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "pl/detect/import.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"

namespace pl::flow::targets {

namespace fs = std::filesystem;
using model::Platform;

namespace {

// Turns a person's build command into stored targets without handing it to a shell. Raw text is
// bounded first; then, inside the store's update callback, the folder and outputs are cleaned, the
// command line is split into programs and words, and the result is measured again. Adding and
// editing share these steps, and switching a target on or off is an edit with just that field set.
// A target can be addressed by id or name, so new targets and renames are checked for clashes.
// Turning on one target of a universal pair turns off its partner, which is found from the ids
// alone.
std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// The position of the target `find` means.
Result<size_t> index_of(const model::Product& product, std::string_view key) {
  for (size_t i = 0; i < product.targets.size(); ++i) {
    const auto& t = product.targets[i];
    // Ids must match exactly, names ignore case. The first target that matches either way wins, so
    // an earlier target whose name equals a later one's id hides the later one.
    if (t.id == key || text::eq_ignore_ascii_case(t.name, key)) return i;
  }
  std::string ids;
  for (const auto& t : product.targets) ids += (ids.empty() ? "" : ", ") + t.id;
  return std::unexpected(
      not_found(fmt::format("target {} of {}. Targets: {}", key, product.name, ids.empty() ? "none yet" : ids)));
}

// A folder to run in must already be there; the product folder always counts.
Status ensure_inside(const model::Product& product, const std::string& folder) {
  std::error_code ec;
  // Expects a folder already passed by check_folder: joining an absolute path to the root would
  // discard the root. The error_code overload makes a missing or unreadable folder a plain false,
  // and so a refusal, instead of an exception.
  if (folder.empty() || fs::is_directory(product.root / folder, ec)) return ok();
  return std::unexpected(msg(fmt::format("The folder {} is not inside {}.", folder, shown(product.root))));
}

// Compares whole parts between slashes, so "a/../b" is caught and "a..b" is not. The loop includes
// start == size to look at the empty part after a trailing slash; start then passes size and ends
// it.
bool has_dotdot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string refused(std::string_view form) {
  return fmt::format(
      "\"{}\" is a shell feature and the build runs without a shell. Put it inside a script, or write the command "
      "as sh -c '...'.",
      form);
}

// The partner id by the naming rule alone: S is what follows the prefix.
std::optional<std::string> partner_id(std::string_view id) {
  auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!id.starts_with(prefix)) return std::nullopt;
    std::string_view rest = id.substr(prefix.size());
    // The rest must be empty or begin with "-", otherwise "client" would be read as "cli" followed
    // by "ent".
    if (!rest.empty() && rest.front() != '-') return std::nullopt;
    return rest;
  };
  if (auto s = rest_after("macos-universal")) return "macos-app" + std::string(*s);
  if (auto s = rest_after("macos-app"); s && !s->starts_with("-universal")) return "macos-universal" + std::string(*s);
  // The longer prefix goes before plain "cli", which it also starts with: "cli-universal-x" gives
  // "cli-x", and "cli-x" gives "cli-universal-x". The "-universal" guards keep an id such as
  // "cli-universally" from getting a partner by the shorter prefix.
  if (auto s = rest_after("cli-universal")) return "cli" + std::string(*s);
  if (auto s = rest_after("cli"); s && !s->starts_with("-universal")) return "cli-universal" + std::string(*s);
  return std::nullopt;
}

Status refused_if(std::optional<std::string> why) {
  if (why) return std::unexpected(msg(std::move(*why)));
  return ok();
}

Status check_name(std::string_view name) {
  return refused_if(text_refusal("The target's name", name, TextRule{kMaxTextBytes, false, "a name"}));
}

Status check_folder_text(std::string_view folder) {
  return refused_if(text_refusal("The folder", folder, TextRule{kMaxTextBytes, false, "a folder"}));
}

Status check_run_text(std::string_view run) {
  return refused_if(text_refusal("The build command", run, TextRule{kMaxRunBytes, false, "a build command"}));
}

Status check_output_texts(const std::vector<std::string>& outputs) {
  // The count is tested before any text, so an oversized list is refused without reading through
  // it.
  if (outputs.size() > kMaxOutputs)
    return std::unexpected(msg(
        fmt::format("The target has {} outputs; a target holds at most {} outputs.", outputs.size(), kMaxOutputs)));
  for (size_t i = 0; i < outputs.size(); ++i)
    PL_TRY(refused_if(text_refusal(fmt::format("Output {}", i + 1), outputs[i], TextRule{kMaxTextBytes, false, "an output"})));
  return ok();
}

}  // namespace

// Works on the text as typed, before trimming or parsing. check_commands later measures what
// parsing made of the run line.
Status check_request(const NewTarget& request) {
  if (request.name) PL_TRY(check_name(*request.name));
  PL_TRY(check_folder_text(request.folder));
  PL_TRY(check_run_text(request.run));
  return check_output_texts(request.outputs);
}

// Checks only the fields that are set, since an unset one leaves the stored value alone.
Status check_change(const TargetChange& change) {
  if (change.name) PL_TRY(check_name(*change.name));
  if (change.folder) PL_TRY(check_folder_text(*change.folder));
  if (change.run) PL_TRY(check_run_text(*change.run));
  if (change.outputs) PL_TRY(check_output_texts(*change.outputs));
  return ok();
}

Status check_commands(const std::vector<model::CommandSpec>& commands) {
  const TextRule word{kMaxTextBytes, false, "a word"};
  // Adds up programs, arguments, folders and variables over all commands, without separators.
  // parse_run copies the folder into each command, so a long folder and many && parts can exceed
  // the limit although the typed line did not.
  size_t total = 0;
  for (size_t c = 0; c < commands.size(); ++c) {
    const model::CommandSpec& command = commands[c];
    // Words are counted within each command, its program first, as the plan shows it.
    const std::string which = commands.size() == 1 ? std::string("the build command")
                                                   : fmt::format("build command {}", c + 1);
    PL_TRY(refused_if(text_refusal(fmt::format("The program of {}", which), command.program, word)));
    // The program is word 1, hence a + 2: in "cmake --build out", "--build" is word 2 and "out" is
    // word 3.
    for (size_t a = 0; a < command.args.size(); ++a)
      PL_TRY(refused_if(text_refusal(fmt::format("Word {} of {}", a + 2, which), command.args[a], word)));
    PL_TRY(check_folder_text(command.cwd));
    for (const auto& [name, value] : command.env) {
      PL_TRY(refused_if(text_refusal(fmt::format("A variable name of {}", which), name,
                                     TextRule{kMaxTextBytes, false, "a variable name"})));
      PL_TRY(refused_if(text_refusal(fmt::format("The value of {} in {}", name, which), value,
                                     TextRule{kMaxTextBytes, false, "a value"})));
      total += name.size() + value.size();
    }
    total += command.program.size() + command.cwd.size();
    for (const auto& a : command.args) total += a.size();
  }
  // A total of exactly the limit is still accepted.
  if (total > kMaxRunBytes)
    return std::unexpected(msg(fmt::format("The build commands hold {} bytes; a target's commands hold at most {} KiB.",
                                           total, kMaxRunBytes / 1024)));
  return ok();
}

Status check_target(std::string_view name, const std::vector<model::CommandSpec>& commands,
                    const std::vector<std::string>& outputs) {
  PL_TRY(check_name(name));
  PL_TRY(check_output_texts(outputs));
  return check_commands(commands);
}

Result<model::Target> find(const model::Product& product, std::string_view key) {
  const size_t at = PL_TRY(index_of(product, key));
  return product.targets[at];
}

Status ensure_target(const model::Product& product, std::string_view key) {
  PL_TRY(index_of(product, key));
  return ok();
}

// Gives the partner only while it is on, so the result is the target that turning on `id` would
// switch off. Having no partner, or one that is already off, gives nullopt.
std::optional<std::string> turned_off_by(const std::vector<model::Target>& targets, std::string_view id) {
  const auto partner = partner_id(id);
  if (!partner) return std::nullopt;
  for (const auto& t : targets)
    if (t.id == *partner && t.enabled) return t.id;
  return std::nullopt;
}

// Ask for this before the edit is saved: afterwards the partner is off already and no note comes
// out. An unknown key also gives no note, leaving the error to the edit itself.
std::optional<std::string> exclusive_note(const model::Product& product, std::string_view key, bool turning_on) {
  if (!turning_on) return std::nullopt;
  auto at = index_of(product, key);
  if (!at) return std::nullopt;
  const auto partner = turned_off_by(product.targets, product.targets[*at].id);
  if (!partner) return std::nullopt;
  // The id came from this same list, so the search finds an element and `it` can be dereferenced.
  const auto it = std::ranges::find(product.targets, *partner, &model::Target::id);
  return fmt::format("Only one macOS build is on at a time: turned off {}.", it->name);
}

std::optional<std::string> off_host_of(const model::Target& target, model::Host host) {
  // The machine Portlark runs on decides, through the one host rule that
  // detection and the build's refusal use too.
  if (model::builds_on(target, host)) return std::nullopt;
  // Relies on builds_on being false only for a target that has a needed host. A host word without
  // a display name below is returned as it stands.
  const std::string needed = *model::needed_host(target);
  if (needed == "linux") return "Linux";
  if (needed == "windows") return "Windows";
  if (needed == "macos") return "macOS";
  return needed;
}

std::optional<std::string> off_host_of(const model::Target& target) {
  return off_host_of(target, model::this_host());
}

Result<Platform> parse_platform(std::string_view word) {
  // Keep the size equal to the number of entries. A larger one would leave blank words at the end,
  // and an empty input would then match the first of them.
  static constexpr std::array<std::pair<std::string_view, Platform>, 19> kWords = {{
      {"web", Platform::web},
      {"site", Platform::web},
      {"website", Platform::web},
      {"package", Platform::package},
      {"library", Platform::package},
      {"cli", Platform::cli},
      {"command", Platform::cli},
      {"command line", Platform::cli},
      {"mac", Platform::mac_o_s},
      {"macos", Platform::mac_o_s},
      {"windows", Platform::windows},
      {"linux", Platform::linux},
      {"ios", Platform::i_o_s},
      {"ipados", Platform::i_pad_o_s},
      {"android", Platform::android},
      {"api", Platform::api},
      {"server", Platform::api},
      {"extension", Platform::browser_extension},
      {"browser-extension", Platform::browser_extension},
  }};
  // " MacOS " becomes "macos", so the table needs lower-case words only. The refusal shows this
  // cleaned form.
  const std::string low = text::unicode_lower(text::trim_unicode(word));
  for (const auto& [w, platform] : kWords)
    if (w == low) return platform;
  return std::unexpected(msg(fmt::format(
      "{} is not a platform. Use web, package, cli, macos, windows, linux, ios, android, api or extension.", low)));
}

// Says web as soon as one output looks like a site folder, and package otherwise. Outputs are
// resolved against `folder`, for which add_target passes the product root.
Platform guess_platform(const fs::path& folder, const std::vector<std::string>& outputs) {
  static constexpr std::array<std::string_view, 7> kWebFolders = {"out", "www", "dist", "site", "build", "_site",
                                                                  "public"};
  for (const auto& output : outputs) {
    const std::string_view first = std::string_view(output).substr(0, output.find('/'));
    if (std::ranges::find(kWebFolders, first) == kWebFolders.end() || output.find('*') != std::string::npos) continue;
    std::error_code ec;
    const fs::file_status st = fs::status(folder / output, ec);
    // A folder, or nothing yet (the first build makes it); an existing file is no site.
    if (fs::is_directory(st) || st.type() == fs::file_type::not_found) return Platform::web;
  }
  return Platform::package;
}

// Splits the line with the quoting rules of a shell but expands nothing. Each part between &&
// becomes its own command with `folder` as its working folder: "npm ci && npm run build" gives npm
// with [ci] and npm with [run, build]. Shell operators outside quotes are refused, since without a
// shell they would reach the program as plain words.
Result<std::vector<model::CommandSpec>> parse_run(std::string_view line, std::string_view folder) {
  enum class Quote { none, single, double_ };
  // Starts with one empty command so that commands.back() exists from the first word on.
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  // Tells an empty quoted word from no word at all: '' must yield an argument of length zero,
  // which `word` alone cannot show.
  bool started = false;
  Quote quote = Quote::none;
  auto end_word = [&] {
    if (started) commands.back().push_back(std::move(word));
    word.clear();
    started = false;
  };
  auto fail = [](std::string sentence) -> Result<std::vector<model::CommandSpec>> {
    return std::unexpected(msg(std::move(sentence)));
  };
  auto next_is = [&](size_t i, char c) { return i < line.size() && line[i] == c; };

  size_t i = 0;
  while (i < line.size()) {
    // decode_at moves i past the character it reads, so next_is(i, ...) below looks at the one
    // after c.
    const char32_t c = text::decode_at(line, i);
    // Inside single quotes only the closing quote is special; backslashes, && and $( are ordinary
    // text.
    if (quote == Quote::single) {
      if (c == U'\'')
        quote = Quote::none;
      else
        text::append_utf8(word, c);
      continue;
    }
    if (quote == Quote::double_) {
      if (c == U'"') {
        quote = Quote::none;
      } else if (c == U'\\') {
        if (i >= line.size()) continue;  // a backslash at the very end is dropped
        const char32_t escaped = text::decode_at(line, i);
        // In double quotes a backslash escapes just these four characters. Before another one it
        // is kept, so "\d" stays two characters while "\$" becomes "$".
        if (escaped != U'"' && escaped != U'\\' && escaped != U'$' && escaped != U'`') word += '\\';
        text::append_utf8(word, escaped);
      } else {
        text::append_utf8(word, c);
      }
      continue;
    }
    if (text::is_unicode_space(c)) {
      end_word();
      continue;
    }
    switch (c) {
      case U'\'':
      case U'"':
        // Set at the opening quote, before any content is seen. A quote in the middle of a word
        // continues it: a"b c"d is the single word "ab cd".
        started = true;
        quote = c == U'\'' ? Quote::single : Quote::double_;
        continue;
      case U'\\':
        if (i >= line.size()) continue;
        started = true;
        text::append_utf8(word, text::decode_at(line, i));
        continue;
      case U'&':
        if (!next_is(i, '&')) return fail(refused("&"));
        ++i;
        // Ends the word before the test for an empty command, so "a&&b" without spaces works while
        // "&& b" and "a && && b" are refused.
        end_word();
        if (commands.back().empty()) return fail("There is nothing before &&.");
        commands.emplace_back();
        continue;
      case U'$':
        // Only command substitution is refused. Any other $ falls through as an ordinary
        // character, so $HOME reaches the program unexpanded.
        if (next_is(i, '(')) return fail(refused("$("));
        break;
      case U'|':
        return fail(refused(next_is(i, '|') ? "||" : "|"));
      case U';':
      case U'<':
      case U'>':
      case U'`': {
        std::string form;
        text::append_utf8(form, c);
        return fail(refused(form));
      }
      default:
        break;
    }
    started = true;
    text::append_utf8(word, c);
  }
  if (quote != Quote::none) return fail("A quote in the command is not closed.");
  end_word();
  // The last command has no words when the line is blank or ends in &&. Dropping it leaves the
  // list empty for a blank line, which the next test reports.
  if (commands.back().empty()) commands.pop_back();
  if (commands.empty()) return fail("The build command is empty.");

  std::vector<model::CommandSpec> out;
  for (auto& words : commands) {
    // Every command left has at least one word: && refuses an empty one and the last was dropped
    // above, so front() exists.
    model::CommandSpec spec(std::move(words.front()), std::vector<std::string>(std::make_move_iterator(words.begin() + 1),
                                                                               std::make_move_iterator(words.end())));
    spec.cwd = std::string(folder);
    out.push_back(std::move(spec));
  }
  return out;
}

// " apps/desktop/ " becomes "apps/desktop", and blank text becomes the empty string, meaning the
// product folder. Only the text is judged here; ensure_inside tests that the folder exists.
Result<std::string> check_folder(std::string_view folder) {
  const std::string_view trimmed = text::trim_unicode(folder);
  std::string_view cleaned = trimmed;
  while (cleaned.ends_with('/')) cleaned.remove_suffix(1);
  // Tested before the slashes go too, so "/" is not taken for the product folder.
  if (trimmed.starts_with('/') || has_dotdot(cleaned))
    return std::unexpected(msg(fmt::format("The folder {} must be inside the product (a path like apps/desktop).",
                                           cleaned.empty() ? trimmed : cleaned)));
  return std::string(cleaned);
}

Result<std::vector<std::string>> check_outputs(const std::vector<std::string>& outputs) {
  std::vector<std::string> out;
  for (const auto& output : outputs) {
    // The leading "./" goes before the test for an absolute path, so ".//x" is seen as "/x" and
    // refused.
    std::string_view cleaned = text::trim_unicode(output);
    while (cleaned.starts_with("./")) cleaned.remove_prefix(2);
    // A blank entry, or one that is only "./", is dropped without an error, so the result can be
    // shorter than the input.
    if (cleaned.empty()) continue;
    if (cleaned.starts_with('/') || has_dotdot(cleaned))
      return std::unexpected(msg(
          fmt::format("The output {} must be inside the product (a path like dist or build/*.zip).", cleaned)));
    out.emplace_back(cleaned);
  }
  return out;
}

// Lists the programs to be looked up by name, once each and in order of first use. A program with
// a slash, such as ./build.sh, is a path and is left out; "npm ci && npm run build" gives just
// npm.
std::vector<std::string> requires_(const std::vector<model::CommandSpec>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands)
    if (c.program.find('/') == std::string::npos && std::ranges::find(out, c.program) == out.end())
      out.push_back(c.program);
  return out;
}

// Different names can share a slug, so a free name does not guarantee a free id. With "desktop"
// taken the next tries are "desktop-2", "desktop-3" and so on; the list is finite, so the loop
// ends.
std::string unique_id(const std::vector<model::Target>& targets, std::string_view name) {
  std::string base = store::slug(name);
  if (base == "product") base = "custom";
  auto taken = [&](const std::string& id) { return std::ranges::find(targets, id, &model::Target::id) != targets.end(); };
  if (!taken(base)) return base;
  for (size_t n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (!taken(id)) return id;
  }
}

std::string name_after_program(const std::vector<model::CommandSpec>& commands) {
  if (commands.empty()) return "Custom build";
  const model::CommandSpec& first = commands.front();
  std::string_view program = first.program;
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program.empty()) return "Custom build";
  std::string name(program);
  size_t words = 1;
  for (const std::string& arg : first.args) {
    // At most three words, the program included, and none from the first flag, path or
    // quoted-looking argument on: "npm run build" stays whole, and "/usr/bin/cmake --build out"
    // becomes "cmake".
    if (words == 3 || arg.empty() || arg.starts_with('-') || arg.find_first_of("/=\\'\"{}") != std::string::npos) break;
    name += ' ';
    name += arg;
    ++words;
  }
  // A name is a label, not the command: long words are cut.
  return std::string(text::first_chars(name, 60));
}

std::string unique_name(const std::vector<model::Target>& targets, std::string_view name) {
  // Ignores case just as name_free does; otherwise a name chosen here could still be refused
  // there.
  auto taken = [&](std::string_view candidate) {
    return std::ranges::any_of(targets, [&](const auto& t) { return text::eq_ignore_ascii_case(t.name, candidate); });
  };
  if (!taken(name)) return std::string(name);
  for (size_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", name, n);
    if (!taken(candidate)) return candidate;
  }
}

namespace {

// A name no other target of the product has, ignoring case; `self` is the
// target being renamed. The refusal names the other target as it is spelt.
Status name_free(const model::Product& p, std::string_view name, const model::Target* self) {
  // Targets are compared by address, so `self` must be an element of p.targets and not a copy. A
  // null self excludes none.
  auto other = std::ranges::find_if(
      p.targets, [&](const auto& t) { return &t != self && text::eq_ignore_ascii_case(t.name, name); });
  if (other != p.targets.end())
    return std::unexpected(msg(fmt::format(
        "{} already has a target named {}. Choose another name, or change that one (portlark target edit).", p.name,
        other->name)));
  return ok();
}

}  // namespace

Result<Saved> add_target(const store::Store& store, std::string_view product_id, const NewTarget& request) {
  // Before the library is read: a refused text costs nothing and saves nothing.
  PL_TRY(check_request(request));
  return store.update_product(product_id, [&](model::Product& p) -> Result<Saved> {
    // The cleaned folder is what must exist and what goes into every command, so this has to come
    // before ensure_inside and parse_run.
    const std::string folder = PL_TRY(check_folder(request.folder));
    PL_TRY(ensure_inside(p, folder));
    std::vector<model::CommandSpec> commands = PL_TRY(parse_run(request.run, folder));
    PL_TRY(check_commands(commands));
    std::vector<std::string> outputs = PL_TRY(check_outputs(request.outputs));
    // A name of blanks is treated like a missing one.
    std::string name(request.name ? text::trim_unicode(*request.name) : std::string_view());
    // Only a name left empty is the window's to choose; a typed one is the
    // person's and is refused below when another target has it.
    if (request.own_name && name.empty()) name = unique_name(p.targets, name_after_program(commands));
    if (name.empty()) name = "Custom build";
    PL_TRY(name_free(p, name, nullptr));

    model::Target t;
    t.platform = request.platform.value_or(guess_platform(p.root, outputs));
    // Taken from the name before the next statement moves it away; requires_ reads the commands
    // before their move for the same reason.
    t.id = unique_id(p.targets, name);
    t.name = std::move(name);
    t.stack = model::Stack::other_named(std::string(detect::import::kOwnBuild));
    t.requires_ = requires_(commands);
    t.build = std::move(commands);
    t.outputs = std::move(outputs);
    t.enabled = true;
    // Pushed as a copy because t itself is handed back in Saved. The product is copied into Saved
    // after the time stamp, so the caller gets what is stored.
    p.targets.push_back(t);
    p.updated = store::now_rfc3339();
    return Saved{p, std::move(t)};
  });
}

Result<Saved> edit_target(const store::Store& store, std::string_view product_id, std::string_view key,
                          const TargetChange& change) {
  PL_TRY(check_change(change));
  return store.update_product(product_id, [&](model::Product& p) -> Result<Saved> {
    const size_t at = PL_TRY(index_of(p, key));
    // This reference stays valid through the callback because no target is added or removed here.
    model::Target& t = p.targets[at];
    // `enabled` is optional, so comparing with true also rules out an unset value. The host test
    // runs even if the target is on already.
    if (change.enabled == true) {
      if (auto system = off_host_of(t))
        return std::unexpected(msg(fmt::format("{} needs a {} machine, so it cannot be turned on here.", t.name, *system)));
    } else if (change.enabled == false && t.enabled) {
      // Only a target that is on can be the last one on; turning off one that is already off
      // passes without this test.
      const bool another_on = std::ranges::any_of(p.targets, [&](const auto& o) { return &o != &t && o.enabled; });
      if (!another_on)
        return std::unexpected(
            msg(fmt::format("{} is the only target that is on. Keep one on, or remove the product.", t.name)));
    }

    if (change.run) {
      // A new command without a new folder keeps running where the first old command ran. Without
      // old commands it runs in the product folder.
      std::string folder;
      if (change.folder)
        folder = PL_TRY(check_folder(*change.folder));
      else if (!t.build.empty())
        folder = t.build.front().cwd;
      PL_TRY(ensure_inside(p, folder));
      // Replaces the whole list, so variables set on the old commands are not carried over.
      t.build = PL_TRY(parse_run(*change.run, folder));
      PL_TRY(check_commands(t.build));
      // The machine a target must be built on does not depend on its command, so it stays.
      std::vector<std::string> needs = requires_(t.build);
      // requires_ lists programs only, so the "host:" entries must be copied from the old list
      // before it is overwritten.
      for (const auto& entry : t.requires_)
        if (entry.starts_with("host:")) needs.push_back(entry);
      t.requires_ = std::move(needs);
    } else if (change.folder) {
      const std::string folder = PL_TRY(check_folder(*change.folder));
      for (auto& command : t.build) command.cwd = folder;
    }
    if (change.outputs) t.outputs = PL_TRY(check_outputs(*change.outputs));
    if (change.name) {
      const std::string_view name = text::trim_unicode(*change.name);
      // A blank name leaves the old one in place. Renaming does not touch the id, so keys and
      // partner ids based on it keep working.
      if (!name.empty()) {
        // Two targets of one name could not be told apart by name.
        PL_TRY(name_free(p, name, &t));
        t.name = std::string(name);
      }
    }
    if (change.platform) t.platform = *change.platform;
    if (change.enabled) t.enabled = *change.enabled;
    if (change.enabled == true) {
      // Runs only when turning on, so switching a target off does not bring its partner back.
      if (auto partner = turned_off_by(p.targets, t.id))
        for (auto& other : p.targets)
          if (other.id == *partner) other.enabled = false;
    }
    p.updated = store::now_rfc3339();
    // Neither the number nor the order of targets changed, so `at` still points at the edited one.
    return Saved{p, p.targets[at]};
  });
}

// Goes through edit_target so that the host test, the rule that one target stays on and the
// partner switch apply here too.
Result<Saved> set_enabled(const store::Store& store, std::string_view product_id, std::string_view key, bool on) {
  TargetChange change;
  change.enabled = on;
  return edit_target(store, product_id, key, change);
}

Result<model::Product> remove_target(const store::Store& store, std::string_view product_id, std::string_view key) {
  return store.update_product(product_id, [&](model::Product& p) -> Result<model::Product> {
    // The key is resolved to a copied id first, because erasing moves the elements a reference
    // would point at. There is no test for the last target: removing it leaves a product without a
    // build command, the state no_target_advice describes.
    const std::string id = p.targets[PL_TRY(index_of(p, key))].id;
    std::erase_if(p.targets, [&](const model::Target& t) { return t.id == id; });
    p.updated = store::now_rfc3339();
    return p;
  });
}

// An agent is pointed to the tool and its arguments, a person to a command line with the product's
// id filled in.
std::string no_target_advice(const model::Product& product, bool for_agent) {
  if (for_agent) return fmt::format("{} has no build command yet. Add one with add_build_target (run, outputs).", product.name);
  return fmt::format(
      "{} has no build command yet. Add one: portlark target add {} --run \"<command>\" --output <folder or file>.",
      product.name, product.id);
}

}  // namespace pl::flow::targets
