// The tool catalogue, tool results and the refusals of malformed tool calls.
#include "pl/cli/mcp/catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/cli/frame.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::mcp {

namespace {

// The descriptions are the agents' manual: each text exactly as written.
constexpr std::array<ToolText, 28> kTools{{
    {"list_products",
     "List the products in the Portlark library: id, name, version, stacks, targets."},
    {"get_product",
     "One product in full: folder, targets with their build commands, environments, destinations "
     "(numbered), releases."},
    {"detect",
     "Detect what a project folder or a ready-made build (.app, .dmg, .zip, .apk...) is (stacks, "
     "targets, build commands, version, notes) without adding it. A ready-made build has ready_made "
     "true and no targets."},
    {"add_product",
     "Add a product to the library from a folder, a ready-made build or a GitHub repository. Adding "
     "the same folder again refreshes it. The product is marked as added by you."},
    {"build",
     "Build a product target and wait for the result. Returns success, the files made, diagnostics "
     "(file, line, hint) and, on failure, a Markdown task describing what to fix and how to check it. "
     "Fix the code, then build again. Sends progress when the client gives a progress token."},
    {"add_build_target",
     "Give a product a build command of your own, for a folder where detection found nothing to build "
     "or not the command you want. `run` is a command line (`&&` joins commands; no shell, so a pipe "
     "needs `sh -c '...'`), `outputs` the files or folders it leaves. It only saves configuration: "
     "the first build of a new or changed command files a request, and it runs only after the person "
     "says yes in Portlark. A refresh of the product keeps it."},
    {"edit_build_target",
     "Change a build target (detected or your own): its command line, outputs, name, folder or "
     "platform, or switch it on or off with `enabled`. Only configuration."},
    {"drop_build_target",
     "Remove a build target from a product (the project's files stay). A detected one comes back when "
     "the folder is added again."},
    {"cancel_job",
     "Stop a job that is queued or running (a build, a package), even one the Portlark app or a "
     "terminal started. Returns what happened."},
    {"package",
     "Package a product (dmg, zip, pkg, crx-zip, or the stack's own formats) from its newest build "
     "and wait. Signs with the given or saved identity. Without a format it makes the first one this "
     "Mac can make and names it in the answer. When other Macs would block the result the answer has "
     "a next_step. Notarizing uploads to Apple and needs the person's approval in Portlark: ask with "
     "request_notarize."},
    {"request_notarize",
     "Ask to notarize a Mac product (sign it with the saved Developer ID, upload it to Apple, staple "
     "the ticket). Nothing is sent to Apple: this files a request with the exact plan, and the person "
     "approves it in the Portlark app, which then runs it. You cannot approve it. The product needs a "
     "Developer ID Application identity and a notarization sign in (an App Store Connect Team key in "
     "Accounts, or a notarytool profile); a request that Apple would reject is refused here with what "
     "to fix. `format` is dmg, zip or pkg; the first this Mac can make when left out. Asking twice "
     "for the same request answers the one that waits (`already_waiting`). Returns the approval id "
     "and the plan. Follow it with approval_status; drop it with withdraw_request."},
    {"ci_init",
     "Write the GitHub Actions workflow (.github/workflows/portlark-other-systems.yml) that builds "
     "the Windows and Linux files (the Mac files are built on this Mac). It never replaces a "
     "different file unless replace is true, never runs git, and holds no secret. The person commits "
     "and pushes it (the answer's next_step says so). dry_run returns the text and writes nothing."},
    {"ci_files",
     "Download the files the GitHub Actions run built (Windows and Linux) for the commit this folder "
     "is on, into the product's packages folder, so the next publish includes them. Waits. Needs the "
     "workflow pushed and a signed-in gh. The answer's state is collected, building (try again "
     "later), failed or none (push first); missing lists jobs that gave no file."},
    {"readiness",
     "The readiness checklist of a product: build, tools, version, changes, store checks, signing, "
     "notarization, dependency licences, Ramplark audit, demo assets, destinations. Each item has a "
     "state (ready, attention, blocked, skipped), a detail and the next action."},
    {"project_setup",
     "Where the product's setup file stands (.toviklabs/portlark.json in the project: build targets, "
     "destinations, signing names, DMG look, Ship steps, public update keys). Read only. Returns the "
     "path, whether it exists, when it was saved, the sections in which it differs from this Mac's "
     "setup, and what a save would leave out (secrets and paths outside the project are never saved). "
     "Taking the project's setup over this Mac's is the person's choice in the Portlark app or with "
     "portlark setup <product> --load; there is no tool for it."},
    {"save_project_setup",
     "Save this Mac's setup of the product to its project (.toviklabs/portlark.json) so it travels "
     "with the code. Writes only that file, and only when something changed; the person commits it. "
     "It refuses to replace a file that differs from this Mac's and has changes not committed yet: "
     "that is the person's choice. Never holds a secret: tokens, passwords, key files and paths on "
     "this Mac are left out, and the answer lists what was. Returns the path, whether it was written, "
     "what was left out and a message."},
    {"set_version",
     "Set the version of a product to an exact one (0.1.0) in the files that hold it. Where the "
     "project has a build number (Xcode, Android versionCode, Flutter +N) it is raised by one too and "
     "`messages` says so. A project with no manifest that holds a version gets a VERSION file at its "
     "root. Use it when readiness says the version is missing or invalid. Nothing leaves this Mac; it "
     "also saves a Draft release."},
    {"update_key",
     "The public key of the key that signs a product's update feeds. Makes the key (kept in the "
     "Keychain, never shown) when the product has none. Put the public key in the app: "
     "plugins.updater.pubkey in tauri.conf.json for Tauri, SUPublicEDKey for Sparkle. `kind` is tauri "
     "or sparkle; by default tauri for a Tauri app, else sparkle. A product with no updater (a "
     "command line tool, a website) is refused. The private key is never given out here: backing it "
     "up (update-key --export) is the owner's, at a terminal."},
    {"changelog",
     "Changes since the last tag (or a given tag or commit) from git, as entries and as Markdown "
     "release notes. `suggested_version` and `suggested_reason` say which version Conventional "
     "Commits ask for next (`1.3.0`, `minor: 2 features`); both are null when the history is not "
     "conventional. A product in a monorepo lists only the commits of its own folder and starts after "
     "the newest tag with its `tag_prefix`."},
    {"list_destinations",
     "The product's destinations (numbered from 0, with what each still needs) and the suggested ones "
     "(best first, settings filled in from its git remote and files). Each suggestion has a `kind`: "
     "add it with add_destination and that `kind`. Its `number` (from 1) is only its place in this "
     "list now; the numbers change after each add."},
    {"add_destination",
     "Add a destination to a product: a suggested one (by `kind` from list_destinations; a suggestion "
     "number also works but changes after each add) with its settings filled in. Or change an "
     "existing one: pass its number, kind or label as `destination` and the settings to merge (an "
     "empty value removes a key; a setting can be named by its label, e.g. Site ID). This only saves "
     "configuration, it publishes nothing and is not an approval; request_publish still needs the "
     "person's approval. Returns the destination number and what it still needs, each as {label, "
     "kind, key, how}: settings you can set here, secrets and tools the person sets up in the app."},
    {"request_publish",
     "Ask to publish a version to one of the product's destinations. Nothing is published: this files "
     "a request with the exact plan (including the release notes that would go public), and the "
     "person approves it in the Portlark app. You cannot approve it. `destination` is the number "
     "add_destination answered (a number or a string), a kind or a label. Optional `notes` are the "
     "release notes (Markdown); without them the saved release's notes or the changes since the last "
     "tag are used. Returns the approval id and the plan. Follow it with approval_status; drop it "
     "with withdraw_request."},
    {"approval_status",
     "What happened to a request you filed (the `approval_id` request_publish answered): state "
     "pending (waiting for the person), approved, rejected, executed (a job runs or ran it) or "
     "failed. Once a job runs it, `job_id` and `job` (state, summary, error) are there, and `result` "
     "has the `url` and `error` when it is done. A request the person never answers stays pending: "
     "ask them, or withdraw_request it."},
    {"withdraw_request",
     "Drop a request you filed, while it is still pending (nobody has approved or rejected it). Only "
     "your own pending requests can be withdrawn. Use it to change a request: withdraw it, then "
     "request_publish again."},
    {"list_jobs",
     "The newest jobs first (builds, packages, adds, publishes), each with id, kind, title, state, "
     "summary and error: how to find a job id again for job_status, job_log, cancel_job or "
     "explain_failure. Optional `product` keeps one product's jobs, `limit` (default 20, at most 100) "
     "caps the list."},
    {"job_status",
     "State of a job: kind, title, state (queued, running, succeeded, failed, cancelled), summary, "
     "error, files and data (diagnostics, agent task)."},
    {"job_log",
     "The last lines of a job's log (default 200)."},
    {"explain_failure",
     "Explain in plain words why a job failed, from its diagnostics and log, using the AI the person "
     "chose in Portlark (or Portlark's own rules when AI is off)."},
}};

// The keys whose values are human texts in an answer.
constexpr std::array<std::string_view, 18> kTextKeys{
    "why",   "how",    "note",    "task",    "hint",     "error",     "notes",     "lines",       "title",
    "detail", "action", "message", "summary", "markdown", "plan_text", "next_step", "explanation", "description"};

bool text_key(std::string_view key) { return std::ranges::find(kTextKeys, key) != kTextKeys.end(); }

using Registered = std::map<std::string, Operation, std::less<>>;
Locked<Registered>& registered() {
  static auto* held = new Locked<Registered>();  // never destroyed: tool threads may outlive main
  return *held;
}

// The answer of a tool whose body has not been built into this program.
Operation unavailable(std::string_view tool) {
  return [name = std::string(tool)](PortlarkMcp&, const json::Object*, const RequestContext&) {
    return done(std::unexpected(msg(fmt::format("`{}` is not available in this build yet.", name))));
  };
}

// Why a published schema cannot serve as a tool's input schema, if it cannot.
std::optional<std::string> schema_problem(const json::Value& schema) {
  const json::Object* root = schema.as_object();
  if (root == nullptr) return fmt::format("the schema is {}, not an object", args::kind_word(schema));
  const json::Value* type = root->find("type");
  if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "object")
    return std::string("the schema's type is not \"object\"");
  return std::nullopt;
}

}  // namespace

void Peer::notify(std::string_view method, json::Value params) const {
  if (!send_) return;
  json::Value message = json::Value::object({{"jsonrpc", "2.0"}, {"method", std::string(method)}});
  message["params"] = std::move(params);
  send_(message);
}

std::span<const ToolText> tool_texts() { return kTools; }

const Tool* Catalogue::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

json::Value Catalogue::listing() const {
  json::Array list;
  for (const auto& [name, tool] : tools_)
    list.push_back(json::Value::object(
        {{"name", tool.name}, {"description", tool.description}, {"inputSchema", *tool.input_schema}}));
  return json::Value::object({{"tools", json::Value(std::move(list))}});
}

std::vector<std::string> Catalogue::names() const {
  std::vector<std::string> out;
  for (const auto& [name, tool] : tools_) out.push_back(name);
  return out;
}

void Catalogue::set_operation(std::string_view name, Operation run) {
  if (auto it = tools_.find(name); it != tools_.end()) it->second.run = std::move(run);
}

void register_operation(std::string_view tool, Operation run) {
  (void)registered().with([&](Registered& r) { r.insert_or_assign(std::string(tool), std::move(run)); });
}

Catalogue build_catalogue() {
  Catalogue catalogue;
  const Registered bodies = registered().with([](const Registered& r) { return r; }).value_or(Registered{});
  for (const ToolText& text : kTools) {
    const ToolArgs* reader = find_tool(text.name);
    if (reader == nullptr) {
      std::fprintf(stderr, "No argument record for the tool `%.*s`.\n", static_cast<int>(text.name.size()),
                   text.name.data());
      std::abort();
    }
    const args::RecordOps& record = reader->record();
    auto schema = args::input_schema(record);
    if (auto problem = schema_problem(*schema)) {
      // A broken record is a fault of this program, never of its input.
      std::fprintf(stderr, "Invalid input schema for `%.*s`: %s\n", static_cast<int>(record.name.size()),
                   record.name.data(), problem->c_str());
      std::exit(1);
    }
    auto body = bodies.find(text.name);
    catalogue.tools_.insert_or_assign(
        std::string(text.name),
        Tool{std::string(text.name), model::said_on(text.description), std::move(schema), reader,
             body != bodies.end() ? body->second : unavailable(text.name)});
  }
  return catalogue;
}

json::Value done(const Result<json::Value>& outcome) {
  json::Value answer;
  bool failed = false;
  if (outcome) {
    answer = *outcome;
    tilde_texts(answer);
  } else {
    answer = json::Value::object({{"error", tilde(outcome.error().display())}});
    failed = true;
  }
  json::Value item = json::Value::object({{"type", "text"}, {"text", json::to_compact(answer)}});
  json::Value result = json::Value::object({{"content", json::Value::array({std::move(item)})}});
  result["structuredContent"] = std::move(answer);
  result["isError"] = failed;
  return result;
}

namespace {

void long_strings(const json::Value& value, std::vector<std::string_view>& out) {
  // Trimmed, as values are before they are repeated; the trimmed text is
  // inside the untrimmed one too.
  auto note = [&](std::string_view s) {
    if (auto trimmed = text::trim_unicode(s); text::char_count(trimmed) > kEchoChars) out.push_back(trimmed);
  };
  if (const std::string* s = value.as_string()) {
    note(*s);
  } else if (const json::Array* list = value.as_array()) {
    for (const auto& item : *list) long_strings(item, out);
  } else if (const json::Object* object = value.as_object()) {
    for (const auto& [key, member] : *object) {
      note(key);
      long_strings(member, out);
    }
  }
}

std::string cut_bytes(std::string text, size_t max_bytes) {
  static constexpr std::string_view kMark = "…";
  if (text.size() <= max_bytes) return text;
  std::string out(text::cut_at_char_boundary(text, max_bytes > kMark.size() ? max_bytes - kMark.size() : 0));
  return out + std::string(kMark);
}

}  // namespace

std::string echo(std::string_view value) {
  if (text::char_count(value) <= kEchoChars) return std::string(value);
  return std::string(text::first_chars(value, kEchoChars)) + "…";
}

std::string without_echoes(std::string text, const json::Object* arguments, size_t max_bytes) {
  if (arguments != nullptr) {
    std::vector<std::string_view> values;
    for (const auto& [key, member] : *arguments) {
      if (auto trimmed = text::trim_unicode(key); text::char_count(trimmed) > kEchoChars) values.push_back(trimmed);
      long_strings(member, values);
    }
    // The longest first, so a value holding another is cut whole.
    std::ranges::sort(values, [](auto a, auto b) { return a.size() > b.size(); });
    for (std::string_view value : values) {
      const std::string shown = echo(value);
      for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + shown.size()))
        text.replace(at, value.size(), shown);
    }
  }
  return cut_bytes(std::move(text), max_bytes);
}

json::Value bounded(json::Value result, const json::Object* arguments) {
  const json::Value* failed = result.find("isError");
  const json::Value* structured = result.find("structuredContent");
  const json::Value* error = structured != nullptr ? structured->find("error") : nullptr;
  if (failed != nullptr && failed->as_bool() == true && error != nullptr && error->as_string() != nullptr) {
    // The error is in the answer twice (as text and as structured content),
    // and escaped twice in the text, so it gets well under half.
    std::string shown = without_echoes(*error->as_string(), arguments);
    result = done(std::unexpected(msg(shown)));
    while (json::to_compact(result).size() > kMaxAnswerBytes && !shown.empty()) {
      const size_t half = shown.size() / 2;
      shown = cut_bytes(std::move(shown), half);
      result = done(std::unexpected(msg(shown)));
    }
  }
  if (json::to_compact(result).size() > kMaxAnswerBytes)
    return done(std::unexpected(msg("The answer would be larger than 1 MiB, so it was not sent. Ask for less.")));
  return result;
}

void tilde_all(json::Value& value) {
  if (std::string* s = value.as_string()) {
    *s = tilde(*s);
  } else if (json::Array* list = value.as_array()) {
    for (auto& item : *list) tilde_all(item);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) tilde_all(member);
  }
}

void tilde_texts(json::Value& value) {
  if (json::Array* list = value.as_array()) {
    for (auto& item : *list) tilde_texts(item);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) {
      if (text_key(key))
        tilde_all(member);
      else
        tilde_texts(member);
    }
  }
}

std::string bad_call_reason(const json::Value* params) {
  if (params == nullptr) return R"(tools/call needs params: {"name": <tool>, "arguments": {...}}.)";
  const json::Object* object = params->as_object();
  if (object == nullptr) return R"(tools/call params must be an object: {"name": <tool>, "arguments": {...}}.)";
  const json::Value* name = object->find("name");
  if (name == nullptr) return "tools/call needs a name: the tool to call (a string).";
  if (name->as_string() == nullptr) return "tools/call name must be a string, the tool to call.";
  const json::Value* arguments = object->find("arguments");
  if (arguments != nullptr && !arguments->is_null() && arguments->as_object() == nullptr)
    return "tools/call arguments must be an object of named values, not a string, number or list.";
  return R"(tools/call params could not be read: use {"name": <tool>, "arguments": {...}}.)";
}

}  // namespace pl::cli::mcp
