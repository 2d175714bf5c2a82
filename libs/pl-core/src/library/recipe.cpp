#include "pl/library/recipe.hpp"


#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/json.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/store.hpp"
#include "pl/model/environment.hpp"
#include "pl/model/program_name.hpp"
#include "pl/model/host.hpp"

namespace pl::recipe {

namespace {

constexpr std::string_view kNote =
    "Asked once. A changed command or script asks again; a change to other project code the build runs does not.";
constexpr std::string_view kMovedNote =
    "Asked again because the folder moved: a yes counts for the folder it was given in. The command and the scripts "
    "it runs are the ones you approved before.";

bool is_package_manager(std::string_view base) {
  return base == "npm" || base == "pnpm" || base == "yarn" || base == "bun";
}

// The fixed project files of a task runner, by program base name.
std::span<const std::string_view> project_files(std::string_view base) {
  static constexpr std::string_view deno[] = {"deno.json", "deno.jsonc"};
  static constexpr std::string_view fastlane[] = {"fastlane/Fastfile"};
  static constexpr std::string_view rake[] = {"Rakefile", "rakefile"};
  static constexpr std::string_view task[] = {"Taskfile.yml", "Taskfile.yaml"};
  static constexpr std::string_view just[] = {"justfile", "Justfile", ".justfile"};
  static constexpr std::string_view make[] = {"Makefile", "makefile", "GNUmakefile"};
  if (base == "deno") return deno;
  if (base == "fastlane") return fastlane;
  if (base == "rake") return rake;
  if (base == "task") return task;
  if (base == "just") return just;
  if (base == "make") return make;
  return {};
}

// The text after the last dot of the last component; none when there is no
// dot or the only dot starts the component.
std::optional<std::string_view> extension(std::string_view value) {
  std::string_view last = model::program_name(value);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

bool script_extension(std::string_view value) {
  static constexpr std::string_view kExt[] = {"sh", "bash", "zsh", "py", "js", "mjs", "cjs", "ts", "rb", "pl", "mk"};
  auto ext = extension(value);
  return ext && std::find(std::begin(kExt), std::end(kExt), *ext) != std::end(kExt);
}

bool walks_workspaces(std::string_view base, std::span<const std::string> args) {
  if (!is_package_manager(base) && base != "make") return false;
  static constexpr std::string_view kKeys[] = {"-F",         "-w",         "-r",          "--cwd",
                                               "--dir",      "--prefix",   "--filter",    "workspace",
                                               "workspaces", "--workspace", "--recursive", "--workspaces"};
  for (const std::string& arg : args) {
    std::string_view key = std::string_view(arg).substr(0, arg.find('='));
    if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) return true;
    if (arg.size() >= 2 && arg.starts_with("-C")) return true;
  }
  return false;
}

fs::path join(const fs::path& folder, std::string_view rel) {
  if (rel.empty()) return folder;
  return folder / fs::path(std::string(rel));
}

// Pieces of a script's command: split at white space and at & | ; ( ) " ',
// empty pieces included.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (std::string_view(" \t\n\r\f\v&|;()\"'").find(c) != std::string_view::npos) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

const model::Environment* environment(const model::Product& product, std::optional<std::string_view> env) {
  return env ? model::find_environment(product, *env) : nullptr;
}

std::string command_text(const model::CommandSpec& c) {
  std::string text = c.display();
  if (!c.cwd.empty()) text += fmt::format(" (in {})", c.cwd);
  return text;
}

approvals::PlanStep step(std::string description, std::optional<model::CommandSpec> command = std::nullopt) {
  approvals::PlanStep s;
  s.description = std::move(description);
  s.command = std::move(command);
  return s;
}

// Guards read-change-write of "approved-recipes.json" between threads; the
// lock file beside it does so between processes.
std::mutex& yeses_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

json::Value sorted(json::Value value) {
  if (json::Array* a = value.as_array()) {
    for (json::Value& item : *a) item = sorted(std::move(item));
  } else if (json::Object* o = value.as_object()) {
    for (auto& [key, item] : *o) item = sorted(std::move(item));
    o->sort_keys();
  }
  return value;
}

std::string hash_of(const json::Value& document) { return crypto::sha256_hex(json::to_compact(sorted(document))); }

std::optional<std::string> file_line(const fs::path& project, const fs::path& path) {
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  fs::path top = fs::canonical(project, ec);
  if (ec || !fsx::inside(file, top)) return std::nullopt;
  auto digest = own_pins::sha256_file(file);
  if (!digest) return std::nullopt;
  return fmt::format("{} (SHA-256 {})", own_pins::relative(project, file), *digest);
}

namespace {

// The package.json scripts a package-manager command reaches: (name, command
// text) in the order they are met.
std::vector<std::pair<std::string, std::string>> reached_scripts(const fs::path& project, const fs::path& folder,
                                                                 std::span<const std::string> args) {
  // Resolved first so that a package.json linked from outside the project
  // never shows its scripts in a plan.
  std::error_code ec;
  fs::path file = fs::canonical(folder / "package.json", ec);
  if (ec) return {};
  fs::path top = fs::canonical(project, ec);
  if (ec || !fsx::inside(file, top)) return {};
  auto text = fsx::read_project_file(file, package_json_limit);
  if (!text) return {};
  auto doc = json::parse_value(*text);
  if (!doc) return {};
  const json::Value* scripts = doc->find("scripts");
  const json::Object* table = scripts ? scripts->as_object() : nullptr;
  if (!table) return {};

  std::vector<std::string> stack(args.begin(), args.end());
  auto any_arg = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
      return std::find(names.begin(), names.end(), a) != names.end();
    });
  };
  if (any_arg({"i", "ci", "add", "install"})) {
    stack.push_back("install");
    stack.push_back("prepare");
  }
  if (any_arg({"publish", "pack"})) stack.push_back("prepare");

  std::vector<std::pair<std::string, std::string>> reached;
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    for (std::string candidate : {"pre" + name, name, "post" + name}) {
      const json::Value* v = table->find(candidate);
      const std::string* command = v ? v->as_string() : nullptr;
      if (!command || std::any_of(reached.begin(), reached.end(), [&](const auto& r) { return r.first == candidate; }))
        continue;
      reached.emplace_back(candidate, *command);
      for (std::string& w : words(*command)) stack.push_back(std::move(w));
    }
  }
  return reached;
}

// The files one command's words name (before they are looked at): the task
// runner's project files, a program given as a path, and each argument that
// is an interpreter's or ends like a script.
std::vector<fs::path> named_files(const fs::path& folder, const model::CommandSpec& command) {
  const std::string_view base = model::program_name(command.program);
  std::vector<fs::path> files;
  for (std::string_view name : project_files(base)) files.push_back(folder / name);
  if (command.program.find('/') != std::string::npos) files.push_back(join(folder, command.program));
  const bool interpreter = own_pins::is_interpreter(command.program);
  for (const std::string& arg : command.args) {
    std::string_view value = arg;
    if (arg.starts_with("-") && arg.find('=') != std::string::npos) value = value.substr(arg.find('=') + 1);
    if (interpreter || script_extension(value)) files.push_back(join(folder, value));
  }
  return files;
}

// A shell word's characters, with quotes and backslashes as sh reads them;
// an operator ends the simple command it is in.
struct ScriptSplit {
  static constexpr size_t kMostCommands = 256;
  static constexpr int kDeepest = 4;  // `sh -c` within `sh -c` ...
  std::vector<model::CommandSpec> out;
  // Where a `cd` earlier in the text moved the shell to ("a/b" for `cd a &&
  // cd b`), given to each later command as its cwd.
  std::string dir;

  void command(std::vector<std::string>& words, int depth) {
    size_t at = 0;
    // Variable settings before the program: NAME=value.
    while (at < words.size()) {
      const std::string& w = words[at];
      const size_t eq = w.find('=');
      if (eq == std::string::npos || eq == 0) break;
      const std::string_view name(w.data(), eq);
      const bool is_name = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      }) && !(name[0] >= '0' && name[0] <= '9');
      if (!is_name) break;
      ++at;
    }
    if (at < words.size() && out.size() < kMostCommands) {
      model::CommandSpec c;
      c.program = std::move(words[at]);
      c.args.assign(std::make_move_iterator(words.begin() + static_cast<long>(at) + 1),
                    std::make_move_iterator(words.end()));
      c.cwd = dir;
      // A folder named plainly; `cd -`, `cd ~` and `cd "$VAR"` are not followed.
      if (c.program == "cd" && c.args.size() == 1 && !c.args[0].empty() &&
          c.args[0].find_first_of("$~`") == std::string::npos && !c.args[0].starts_with('-'))
        dir = c.args[0].starts_with('/') || dir.empty() ? c.args[0] : dir + "/" + c.args[0];
      // A shell given its script as text: that text is split as well.
      const std::string_view base = model::program_name(c.program);
      const bool shell = base == "sh" || base == "bash" || base == "zsh" || base == "dash" || base == "ksh";
      std::optional<std::string> inner;
      if (shell)
        for (size_t i = 0; i + 1 < c.args.size(); ++i)
          if (c.args[i] == "-c") inner = c.args[i + 1];
      out.push_back(std::move(c));
      if (inner && depth < kDeepest) split(*inner, depth + 1);
    }
    words.clear();
  }

  void split(std::string_view text, int depth) {
    std::vector<std::string> words;
    std::string word;
    bool begun = false;
    char quote = 0;
    const auto end_word = [&] {
      if (begun) words.push_back(std::exchange(word, {}));
      begun = false;
    };
    for (size_t i = 0; i < text.size() && out.size() < kMostCommands; ++i) {
      const char c = text[i];
      if (quote) {
        if (c == quote)
          quote = 0;
        else if (quote == '"' && c == '\\' && i + 1 < text.size())
          word.push_back(text[++i]);
        else
          word.push_back(c);
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
        begun = true;
      } else if (c == '\\') {
        begun = true;
        if (i + 1 < text.size()) word.push_back(text[++i]);
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        end_word();
      } else if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')') {
        end_word();
        command(words, depth);
      } else {
        word.push_back(c);
        begun = true;
      }
    }
    end_word();
    command(words, depth);
  }
};

}  // namespace

std::vector<model::CommandSpec> script_commands(std::string_view text) {
  ScriptSplit s;
  s.split(text, 0);
  return std::move(s.out);
}

std::vector<std::string> npm_scripts(const fs::path& project, const fs::path& folder,
                                     std::span<const std::string> args) {
  std::vector<std::string> lines;
  for (const auto& [name, command] : reached_scripts(project, folder, args))
    lines.push_back(fmt::format("package.json scripts.{}: {}", name, command));
  std::sort(lines.begin(), lines.end());
  return lines;
}

void every_script_file(const fs::path& project, const fs::path& folder, int depth, std::vector<std::string>& lines) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    std::string name = fsx::file_name_text(path);
    if (fs::is_directory(path, ec)) {
      if (depth > 0 && !fs::is_symlink(path, ec) && name != ".git" && name != "target" && name != "node_modules")
        every_script_file(project, path, depth - 1, lines);
    } else if (name == "Makefile" || name == "makefile" || name == "GNUmakefile" || name == "package.json") {
      if (auto line = file_line(project, path)) lines.push_back(std::move(*line));
    }
  }
}

std::vector<std::string> scripts_of(const fs::path& project, const model::CommandSpec& command) {
  const fs::path folder = command.workdir(project);
  const std::string_view base = model::program_name(command.program);

  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> reached;
  if (is_package_manager(base)) {
    reached = reached_scripts(project, folder, command.args);
    for (const auto& [name, text] : reached) lines.push_back(fmt::format("package.json scripts.{}: {}", name, text));
    std::sort(lines.begin(), lines.end());
  }
  for (const fs::path& f : named_files(folder, command))
    if (auto line = file_line(project, f)) lines.push_back(std::move(*line));
  // The files the reached scripts run, by the same rule as a command's own
  // words, from the package's folder where npm runs them: a changed build.sh
  // asks again as a changed script does.
  // After a `cd`, a command's files are the ones in the folder it moved to;
  // those of the package's folder count too, as a `cd` that fails before `;`
  // leaves the shell there.
  for (const auto& [name, text] : reached)
    for (const model::CommandSpec& c : script_commands(text)) {
      std::vector<fs::path> files = named_files(folder, c);
      if (!c.cwd.empty())
        for (fs::path& f : named_files(c.workdir(folder), c)) files.push_back(std::move(f));
      for (const fs::path& f : files)
        if (auto line = file_line(project, f); line && std::find(lines.begin(), lines.end(), *line) == lines.end())
          lines.push_back(std::move(*line));
    }
  if (walks_workspaces(base, command.args)) every_script_file(project, project, 4, lines);
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

Recipe recipe(const model::Product& product, const model::Target& target, std::optional<std::string_view> env) {
  Recipe r;
  for (const model::CommandSpec& c : target.build) {
    auto lines = scripts_of(product.root, c);
    r.scripts.insert(r.scripts.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  json::Object vars;
  if (const model::Environment* e = environment(product, env))
    for (const auto& [k, v] : e->vars) vars.push_back_unchecked(k, json::Value(v));
  // A root that is not UTF-8 goes in as its bytes: the hash still tells folders apart.
  json::Array document{json::Value(product.root.native()), json::to_value(target.build), json::to_value(r.scripts),
                       json::Value(std::move(vars))};
  r.hash = hash_of(json::Value(std::move(document)));
  return r;
}

fs::path yeses_path(const fs::path& store_root) { return store_root / "approved-recipes.json"; }

fs::path seals_path(const fs::path& store_root) { return store_root / "approved-recipe-seals.json"; }

namespace {

// "approved-recipes.json" as stored: the approved hashes by product id.
using Hashes = std::map<std::string, std::set<std::string>>;
// "approved-recipe-seals.json": by product id, each hash's seal, after the
// word of the store whose key made it and a colon ("file:0f3a…"); a seal of
// the version before is the digits alone.
using Seals = std::map<std::string, std::map<std::string, std::string>>;

// What the seal of an approved recipe covers.
std::string sealed_text(std::string_view product_id, std::string_view hash) {
  return json::to_compact(
      json::Value(json::Array{json::Value("approved recipe"), json::Value(product_id), json::Value(hash)}));
}

// The approved hashes. The file's own form holds an array per product; the
// version before kept each hash's seal in it as an object of hash to seal,
// read here as its hashes alone (those yeses are asked once more, and the
// next write puts the file back in its own form).
Result<Hashes> read_hashes(const fs::path& store_root) {
  const fs::path path = yeses_path(store_root);
  auto read = PL_TRY(store::read_json<json::Value>(path));
  Hashes out;
  if (!read) return out;
  auto shape = [&](std::string_view product) {
    return json_error(fmt::format("{}: `{}` holds no list of hashes", fsx::file_name_text(path), product));
  };
  const json::Object* products = read->as_object();
  if (products == nullptr) return std::unexpected(json_error(fmt::format("{}: not an object", fsx::file_name_text(path))));
  for (const auto& [product, entries] : *products) {
    auto& into = out[product];
    if (const json::Array* list = entries.as_array()) {
      for (const json::Value& hash : *list) {
        if (hash.as_string() == nullptr) return std::unexpected(shape(product));
        into.insert(*hash.as_string());
      }
    } else if (const json::Object* previous = entries.as_object()) {
      for (const auto& [hash, _] : *previous) into.insert(hash);
    } else {
      return std::unexpected(shape(product));
    }
  }
  return out;
}

// The seals; a file that is missing or does not read holds none, so its
// hashes are asked again and the next yes writes it afresh.
Seals read_seals(const fs::path& store_root) {
  auto read = store::read_json<Seals>(seals_path(store_root));
  return read && *read ? std::move(**read) : Seals{};
}

std::optional<std::string_view> seal_of(const Seals& seals, std::string_view product_id, std::string_view hash) {
  auto product = seals.find(std::string(product_id));
  if (product == seals.end()) return std::nullopt;
  auto entry = product->second.find(std::string(hash));
  if (entry == product->second.end()) return std::nullopt;
  return entry->second;
}

// Where a recipe's yes stands.
enum class Standing {
  approved,
  absent,       // never approved
  unsealed,     // approved before yeses were sealed (or listed by hand)
  other_key,    // its seal was made with another key
  other_store,  // its seal was made with the key of another store (PORTLARK_SECRETS changed)
  unreadable,   // the keyring does not answer, so the seal cannot be checked
};

struct Look {
  Standing standing = Standing::absent;
  std::string why;  // the keyring's sentence for `unreadable`, the earlier store's word for `other_store`
};

Look look(const Context& ctx, const Hashes& hashes, const Seals& seals, std::string_view product_id,
          std::string_view hash) {
  auto product = hashes.find(std::string(product_id));
  if (product == hashes.end() || !product->second.contains(std::string(hash))) return {};
  auto mac = seal_of(seals, product_id, hash);
  if (!mac) return {Standing::unsealed, {}};
  const approvals::DecisionKey& key = ctx.approvals.key();
  if (const size_t colon = mac->find(':'); colon != std::string_view::npos) {
    const std::string_view store = mac->substr(0, colon);
    if (store != "keyring" && store != "file" && store != "memory") return {Standing::other_key, {}};
    if (store != key.store()) return {Standing::other_store, std::string(store)};
    mac = mac->substr(colon + 1);
  }
  auto verified = key.verify(sealed_text(product_id, hash), *mac);
  if (!verified) return {Standing::unreadable, verified.error().display()};
  return {*verified ? Standing::approved : Standing::other_key, {}};
}

// Where the hash stands; a damaged file approves nothing.
Look look(const Context& ctx, std::string_view product_id, std::string_view hash) {
  auto hashes = read_hashes(ctx.root());
  if (!hashes) return {};
  return look(ctx, *hashes, read_seals(ctx.root()), product_id, hash);
}

}  // namespace

Result<Yeses> yeses(const Context& ctx) {
  const Hashes hashes = PL_TRY(read_hashes(ctx.root()));
  const Seals seals = read_seals(ctx.root());
  Yeses out;
  for (const auto& [product, set] : hashes)
    for (const std::string& hash : set)
      if (look(ctx, hashes, seals, product, hash).standing == Standing::approved) out[product].push_back(hash);
  return out;
}

Status allow_hash(const Context& ctx, std::string_view product_id, std::string_view hash) {
  // Read, change and write whole under both locks, so two approvals at the
  // same moment keep both hashes.
  std::lock_guard guard(yeses_mutex());
  auto lock = PL_TRY(store::lock_exclusive(ctx.root() / "approved-recipes.lock"));
  Hashes hashes = PL_TRY(read_hashes(ctx.root()));
  Seals seals = read_seals(ctx.root());
  if (look(ctx, hashes, seals, product_id, hash).standing == Standing::approved) return ok();
  const approvals::DecisionKey& key = ctx.approvals.key();
  const std::string mac = PL_TRY(key.seal(sealed_text(product_id, hash)));
  // The seal first: a hash listed without it is asked again, never taken.
  seals[std::string(product_id)][std::string(hash)] = fmt::format("{}:{}", key.store(), mac);
  PL_TRY(store::write_json(seals_path(ctx.root()), seals));
  // Every hash stays (an older one may be approved again by its seal), in
  // the file's own form: arrays, ascending, without repeats.
  hashes[std::string(product_id)].insert(std::string(hash));
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [product, set] : hashes) lists[product] = {set.begin(), set.end()};
  return store::write_json(yeses_path(ctx.root()), lists);
}

Status allow(const Context& ctx, const model::Product& product, const model::Target& target,
             std::optional<std::string_view> env) {
  return allow_hash(ctx, product.id, recipe(product, target, env).hash);
}

bool is_allowed(const Context& ctx, const model::Product& product, const model::Target& target,
                std::optional<std::string_view> env) {
  // A target without commands runs nothing, so there is nothing to say yes to.
  if (target.build.empty()) return true;
  return look(ctx, product.id, recipe(product, target, env).hash).standing == Standing::approved;
}

approvals::Plan plan(const model::Product& product, const model::Target& target, const Recipe& recipe,
                     std::optional<std::string_view> env) {
  approvals::Plan p;
  std::vector<std::string> texts;
  for (const model::CommandSpec& c : target.build) texts.push_back(command_text(c));
  p.title = fmt::format("Run the build command of {} ({}): {}", product.name, target.name, fmt::join(texts, " && "));
  p.destination = std::string(model::this_computer_label());
  for (size_t i = 0; i < target.build.size(); ++i)
    p.steps.push_back(step("Run " + texts[i], target.build[i]));
  for (const std::string& line : recipe.scripts) p.steps.push_back(step("It runs " + line));
  if (const model::Environment* e = environment(product, env))
    for (const auto& [k, v] : e->vars) p.steps.push_back(step(fmt::format("With {}={}", k, v)));
  p.notes.emplace_back(kNote);
  return p;
}

namespace {

// Whether an earlier yes of this target was for the same plan under another
// hash: the plan shows every part of the hash but the folder, so that is the
// same command and scripts in a folder that moved (Locate, relink).
bool moved_since_yes(const std::vector<approvals::Approval>& all, std::string_view product_id, const RequestKey& key,
                     const approvals::Plan& now) {
  for (const approvals::Approval& a : all) {
    if (a.action != "build" || a.product_id != product_id) continue;
    if (a.state != approvals::ApprovalState::approved && a.state != approvals::ApprovalState::executed) continue;
    auto earlier = json::from_value<RequestKey>(a.payload);
    if (!earlier || earlier->target_id != key.target_id || earlier->env != key.env || earlier->hash == key.hash) continue;
    if (a.plan.title == now.title && a.plan.steps == now.steps) return true;
  }
  return false;
}

// The library at another place whose key sealed the yes of this recipe: a
// copied or moved library keeps the request that was approved, whose filing
// names it (read here, its yes does not hold, so it reads as waiting).
std::optional<std::string> yes_given_elsewhere(const Context& ctx, std::string_view product_id,
                                               std::string_view hash) {
  for (const approvals::Approval& a : ctx.approvals.list(false)) {
    if (a.action != "build" || a.product_id != product_id || !a.filed || a.filed->library.empty()) continue;
    auto earlier = json::from_value<RequestKey>(a.payload);
    if (earlier && earlier->hash == hash && a.filed->library != ctx.approvals.key().library()) return a.filed->library;
  }
  return std::nullopt;
}

}  // namespace

Result<approvals::Approval> request(const Context& ctx, const model::Product& product, const model::Target& target,
                                    const Recipe& recipe, std::optional<std::string_view> env,
                                    approvals::Requester who) {
  RequestKey key{target.id, env ? std::optional<std::string>(*env) : std::nullopt, recipe.hash};
  approvals::Plan p = plan(product, target, recipe, env);
  // The look for a waiting request and the filing are one step under the
  // library's lock, as a publish's are, so builds asked at once in any
  // process file one request.
  return ctx.store.with_library_locked([&](const store::Library&) -> Result<approvals::Approval> {
    json::Value payload = json::to_value(key);
    // One read of the requests serves both the one already waiting and the yes the folder's move undid.
    std::vector<approvals::Approval> all = ctx.approvals.list(false);
    for (approvals::Approval& a : all)
      if (a.waits() && a.action == "build" && a.product_id == product.id && a.payload == payload)
        return std::move(a);
    // A yes asked again only because the folder moved says so, not that the command changed.
    if (moved_since_yes(all, product.id, key, p)) p.notes.insert(p.notes.begin(), std::string(kMovedNote));
    return ctx.approvals.request(product.id, "build", std::move(payload), std::move(p), who);
  });
}

Result<std::optional<Waiting>> ask_yes(const Context& ctx, const model::Product& product, const model::Target& target,
                                       std::optional<std::string_view> env, approvals::Requester who) {
  if (target.build.empty()) return std::nullopt;
  const Recipe r = recipe(product, target, env);
  const Look now = look(ctx, product.id, r.hash);
  if (now.standing == Standing::approved) return std::nullopt;
  // Without a keyring no yes can be sealed, so a request filed now could
  // never be passed: the sentence says how to reach the keys instead.
  PL_TRY(ctx.approvals.key().reachable());
  auto filed = PL_TRY(request(ctx, product, target, r, env, who));
  std::string why;
  switch (now.standing) {
    case Standing::unsealed:
      why = "Portlark now seals each yes; approve this build once more. ";
      break;
    case Standing::other_key:
      if (auto there = yes_given_elsewhere(ctx, product.id, r.hash)) {
        why = fmt::format("The yes of this build was sealed with the key of the library at {}; a yes given there "
                          "does not hold here. ",
                          *there);
        break;
      }
      why = fmt::format("The yes of this build in {} was sealed with a key other than the one in {}, so it is not "
                        "taken as approved. ",
                        seals_path(ctx.root()).native(), approvals::DecisionKey::store_name(ctx.approvals.key().store()));
      break;
    case Standing::other_store: {
      // Not a changed file: the person moved Portlark's keys, and can move them back.
      const auto back = approvals::DecisionKey::way_back(now.why);
      why = fmt::format("The yes of this build was sealed with the key in {}, but Portlark now keeps its keys in {}, "
                        "so it cannot be checked here. {}. ",
                        approvals::DecisionKey::store_name(now.why), approvals::DecisionKey::store_name(ctx.approvals.key().store()),
                        back ? *back + ", or approve this build once more" : "Approve this build once more");
      break;
    }
    case Standing::unreadable:
      why = fmt::format("No keyring answers, so the seal of this build's yes cannot be checked ({}). ", now.why);
      break;
    case Standing::approved:
    case Standing::absent:
      if (std::ranges::find(filed.plan.notes, kMovedNote) != filed.plan.notes.end())
        why = "The folder moved since your yes, so this build asks once more. ";
      break;
  }
  std::string sentence = fmt::format("{}{} needs your yes before its build command runs: request {} waits. {}", why,
                                     target.name, filed.id, model::approve_it(filed.id));
  return Waiting{std::move(filed), std::move(sentence)};
}

Status ensure_allowed(const Context& ctx, const model::Product& product, const model::Target& target,
                      std::optional<std::string_view> env, approvals::Requester who) {
  auto waiting = PL_TRY(ask_yes(ctx, product, target, env, who));
  if (waiting) return std::unexpected(msg(std::move(waiting->sentence)));
  return ok();
}

}  // namespace pl::recipe
