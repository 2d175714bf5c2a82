// The field tables of the MCP tools' argument records and the tool table.
#include "pl/cli/mcp/records.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace pl::cli::mcp {

namespace {

using args::Arg;
using args::Need;
using args::Reader;
using args::Type;

// Describes, for each argument record, which JSON arguments fill which fields, and ties each tool
// name to its record. A table is a tuple of Arg rows, each bound at compile time to one field
// through a member pointer. The Args<...>::ops functions at the end wrap these tables, and both
// the tool list and the record list reach them from there. A new record needs a table, an ops
// definition and an entry in records(); a new tool for an existing record needs only its line in
// tools.def.
constexpr Need req = Need::required;
// Marks an argument the caller may leave out.
constexpr Need def = Need::default_;

// These texts are shared between tables. Rows hold views, which is sound because string literals
// live as long as the program.
constexpr std::string_view kProductIdOrName = "Product id or name.";
constexpr std::string_view kTargetIdOrName = "Target id or name.";
constexpr std::string_view kJobId = "Job id.";

// Builds the required product row. M is the member pointer, so product<&BuildArgs::product>() and
// product<&LogArgs::job_id>() would be different types; this is why tables are tuples and not
// arrays. The argument's name is fixed here, so all tools that use this helper call it the same.
template <auto M>
constexpr Arg<M> product(std::string_view description = kProductIdOrName) {
  return {"product", Type::text, Reader::text, req, description};
}
// Builds the row of a text that may be left out. The description may stay empty, as it does for
// name, folder and platform in kEditTargetArgs.
template <auto M>
constexpr Arg<M> opt_text(std::string_view name, std::string_view description = {}) {
  return {name, Type::text, Reader::opt_text, def, description};
}

// The two words for kind stand only in the description; the row itself does not limit the text,
// and the tool's body passes it on to flow::feeds.
constexpr auto kUpdateKeyArgs = std::make_tuple(
    product<&UpdateKeyArgs::product>("Product id or name (case ignored)."),
    Arg<&UpdateKeyArgs::kind>{"kind", Type::text, Reader::plain, def, "`tauri` or `sparkle`."});

// Shared by the tools that need nothing but a product, such as project_setup, save_project_setup
// and readiness. A change here shows in all of them.
constexpr auto kProductArgs = std::make_tuple(product<&ProductArgs::product>("Product id or name (case ignored)."));

constexpr auto kPathArgs = std::make_tuple(Arg<&PathArgs::path>{
    "path", Type::text, Reader::text, req,
    "Absolute path of a project folder, or of a ready-made build (.app, .dmg, .zip, .apk...)."});

// The row takes the version as plain text; body::set_version hands it on unchanged, so dropping
// the v is left to the flow layer.
constexpr auto kSetVersionArgs = std::make_tuple(
    product<&SetVersionArgs::product>(),
    Arg<&SetVersionArgs::version>{
        "version", Type::text, Reader::text, req,
        "The exact version to write into the project files, like 0.1.0 (a leading v is dropped)."});

// Only source is required. The row does not tell a path from a repository; both arrive as the same
// text.
constexpr auto kAddArgs = std::make_tuple(
    Arg<&AddArgs::source>{"source", Type::text, Reader::text, req,
                          "A project folder (absolute path), a ready-made build (.app, .dmg, .zip...), or a GitHub "
                          "repository\n(`https://github.com/owner/repo` or `owner/repo`)."},
    opt_text<&AddArgs::branch>("branch", "Branch to clone, for a GitHub repository."),
    Arg<&AddArgs::anyway>{"anyway", Type::flag, Reader::flag, def,
                          "Add a folder even when nothing to build was found in it."});

// The default of 20 and the limit of 100 are words for the caller. The row carries no such
// numbers, so changing them here changes only the text.
constexpr auto kListJobsArgs = std::make_tuple(
    opt_text<&ListJobsArgs::product>("product", "Only this product's jobs (id or name)."),
    Arg<&ListJobsArgs::limit>{"limit", Type::count, Reader::opt_usize, def, "How many (default 20, at most 100)."});

// As with limit above, the 200 and 2000 are description only and have to agree with the code that
// reads the log.
constexpr auto kLogArgs = std::make_tuple(
    Arg<&LogArgs::job_id>{"job_id", Type::text, Reader::text, req, kJobId},
    Arg<&LogArgs::lines>{"lines", Type::count, Reader::opt_usize, def,
                         "How many of the last lines (default 200, at most 2000)."});

// An empty tuple, so that a tool without arguments still has a record and goes through the same
// reading as the others.
constexpr auto kNoArgs = std::make_tuple();

constexpr auto kBuildArgs = std::make_tuple(
    product<&BuildArgs::product>(),
    opt_text<&BuildArgs::target>(
        "target", "Target id or name; every target that is switched on, in order, when left out (the answer lists each)."),
    opt_text<&BuildArgs::env>("env",
                              "Environment name (its variables are used). An environment with secrets is refused: "
                              "that build runs\nin the Portlark app or the person's own terminal."));

// Only product and run are required. body::add_build_target passes the rest on, left out or not.
constexpr auto kAddTargetArgs = std::make_tuple(
    product<&AddTargetArgs::product>(),
    Arg<&AddTargetArgs::run>{"run", Type::text, Reader::text, req,
                             "The build command line, for example `make dist` or `npm ci && npm run build`. It runs "
                             "without a shell:\n`&&` joins commands, and a pipe or redirect needs `sh -c '...'`."},
    Arg<&AddTargetArgs::outputs>{"outputs", Type::texts, Reader::opt_texts, def,
                                 "Where the build leaves its files, relative to the product: `dist`, `build/*.zip`."},
    opt_text<&AddTargetArgs::name>("name", "Name of the target (Custom build when left out)."),
    opt_text<&AddTargetArgs::folder>("folder", "A folder of the product to run in (the product folder when left out)."),
    opt_text<&AddTargetArgs::platform>(
        "platform",
        "web, package, cli, macos, windows, linux, ios, android, api or extension; guessed from the outputs."));

// Besides product and target each row may be left out, so a call that changes nothing gets through
// the reading; body::edit_build_target refuses it. enabled uses opt_flag because that body must
// tell false from not given.
constexpr auto kEditTargetArgs = std::make_tuple(
    product<&EditTargetArgs::product>(),
    Arg<&EditTargetArgs::target>{"target", Type::text, Reader::text, req, kTargetIdOrName},
    opt_text<&EditTargetArgs::run>("run", "A new command line; it replaces the target's commands."),
    Arg<&EditTargetArgs::outputs>{"outputs", Type::texts, Reader::opt_texts, def,
                                  "New outputs; they replace the old ones."},
    opt_text<&EditTargetArgs::name>("name"), opt_text<&EditTargetArgs::folder>("folder"),
    opt_text<&EditTargetArgs::platform>("platform"),
    Arg<&EditTargetArgs::enabled>{"enabled", Type::flag, Reader::opt_flag, def, "Switch the target on or off."});

constexpr auto kRemoveTargetArgs = std::make_tuple(
    product<&RemoveTargetArgs::product>(),
    Arg<&RemoveTargetArgs::target>{"target", Type::text, Reader::text, req, kTargetIdOrName});

constexpr auto kPackageArgs = std::make_tuple(
    product<&PackageArgs::product>(),
    opt_text<&PackageArgs::format>("format",
                                   "Format id: dmg, zip, tar.gz, pkg, crx-zip, or a stack format such as aab, apk, ipa, xpi. "
                                   "The first format this Mac\ncan make when left out (the answer names it)."),
    opt_text<&PackageArgs::sign_identity>(
        "sign_identity", "Code signing identity; the product's saved identity when left out. `-` signs ad hoc."));

// Has no sign_identity row, unlike kPackageArgs: a caller cannot choose the identity here, as the
// saved one is used.
constexpr auto kNotarizeArgs = std::make_tuple(
    product<&NotarizeArgs::product>(),
    opt_text<&NotarizeArgs::format>("format",
                                    "Format id to notarize: dmg, zip or pkg. The first format this Mac can make when "
                                    "left out (the answer names\nit). The product's saved Developer ID identity signs "
                                    "it."));

constexpr auto kCiInitArgs = std::make_tuple(
    product<&CiInitArgs::product>(),
    opt_text<&CiInitArgs::only>("only", "Only these jobs, comma separated: windows, windows-arm, linux, linux-arm."),
    Arg<&CiInitArgs::replace>{
        "replace", Type::flag, Reader::plain, def,
        "Replace a different workflow file that is already there (the old one is kept in Portlark's library)."},
    Arg<&CiInitArgs::dry_run>{"dry_run", Type::flag, Reader::plain, def,
                              "Write nothing: return the workflow text and where it would go."});

// run has a type of its own, run_id, instead of the count type used for limits and line numbers.
constexpr auto kCiFilesArgs = std::make_tuple(
    product<&CiFilesArgs::product>(),
    Arg<&CiFilesArgs::run>{
        "run", Type::run_id, Reader::plain, def,
        "A GitHub Actions run id; the newest run of the commit this folder is on when left out."});

// When from is left out, body::changelog passes an empty optional on, and the flow layer picks the
// starting point.
constexpr auto kChangelogArgs = std::make_tuple(
    product<&ChangelogArgs::product>(),
    opt_text<&ChangelogArgs::from>("from", "Tag or commit to start after; the last tag when left out."));

// string_or_integer lets destination come as 0 or as "0", though the field is text. version gets
// no such leniency: as a JSON number, 1.20 would be the same as 1.2, and the final zero would be
// lost.
constexpr auto kPublishArgs = std::make_tuple(
    product<&PublishArgs::product>(),
    Arg<&PublishArgs::destination>{"destination", Type::text, Reader::text, req,
                                   "Destination: its number (0, 1...; the `destination` that `add_destination` "
                                   "answers), kind\n(`github-releases`, `npm`...) or label. A number or a string.",
                                   args::string_or_integer},
    opt_text<&PublishArgs::version>(
        "version", "Version to publish, as a string such as \"1.2.0\"; the product's version when left out."),
    opt_text<&PublishArgs::notes>("notes",
                                  "Release notes (Markdown) that go public with the release. The saved release's "
                                  "notes, else the changes\nsince the last tag, when left out. The person sees them in "
                                  "the plan before approving."));

constexpr auto kApprovalArgs = std::make_tuple(Arg<&ApprovalArgs::approval_id>{
    "approval_id", Type::text, Reader::text, req, "The `approval_id` that `request_publish` answered."});

// Serves two uses: with destination it changes an existing one, without it kind or suggested adds
// one. The rows are independent, so the table does not stop a caller from mixing them; that rule
// is only told in the descriptions. In the suggested row, nullptr fills the place where other rows
// put string_or_integer, so that the 1 after it lands in the next field; it fits numbers that
// start at 1.
constexpr auto kAddDestinationArgs = std::make_tuple(
    product<&AddDestinationArgs::product>(),
    Arg<&AddDestinationArgs::destination>{
        "destination", Type::text, Reader::opt_text, def,
        "Change this destination instead of adding one: its number (0, 1...), kind or label (a number or a\nstring). "
        "Then `settings` and `repo` are merged into its settings; do not pass `kind` or `suggested`.",
        args::string_or_integer_opt},
    opt_text<&AddDestinationArgs::kind>(
        "kind",
        "Destination kind (`github-releases`, `npm`, `netlify`, `this-mac`...), the `kind` of an entry "
        "of\n`suggestions` in `list_destinations`. The suggested one of that kind is used, so its settings "
        "are\nfilled in. This is the way to add one."),
    Arg<&AddDestinationArgs::suggested>{
        "suggested", Type::count, Reader::opt_usize, def,
        "Instead of a kind: the `number` of a suggestion from `list_destinations` (1 is the top one). "
        "Numbers\nshift after each add, so prefer `kind`. There is no suggestion 0.",
        nullptr, 1},
    opt_text<&AddDestinationArgs::repo>("repo", "GitHub repository (`owner/name`) for `github-releases`."),
    Arg<&AddDestinationArgs::settings>{
        "settings", Type::text_map, Reader::plain, def,
        "Other settings by key (`package`, `publish_dir`, `image`...) or by label (`Site ID`); they replace "
        "the\nsuggested ones. An empty value removes the key. `tool_path.*` and the settings only tests use are "
        "refused."});

constexpr auto kJobArgs = std::make_tuple(Arg<&JobArgs::job_id>{"job_id", Type::text, Reader::text, req, kJobId});

// Reads a call's arguments into a T and writes the record back out as JSON. T is not part of the
// signature, so the function's address fits the same ToolArgs field for each record type.
template <class T>
std::expected<json::Value, args::InvalidParams> read_as_json(std::string_view tool, const json::Object* arguments) {
  auto p = args::Parameters<T>::from_call(tool, arguments);
  if (!p) return std::unexpected(std::move(p).error());
  // The ops and the value must belong to the same T, since the ops describe that record's fields.
  return args::record_to_value(args::Args<T>::ops(), &p->value);
}

// Stores the address of ops without calling it, so making the tool list builds no record table.
template <class T>
constexpr ToolArgs tool(std::string_view name) {
  return {name, &args::Args<T>::ops, &read_as_json<T>};
}

// Each PL_MCP_TOOL line in tools.def becomes one entry: PL_MCP_TOOL(readiness, ProductArgs, "...")
// would give tool<ProductArgs>("readiness"), with the description dropped. The array's size
// follows from the number of lines, and its order is that of tools.def.
const std::array kTools{
#define PL_MCP_TOOL(name, Record, description) tool<Record>(#name),
#include "tools.def"
#undef PL_MCP_TOOL
};

}  // namespace

// The span points at static storage, so callers may keep it.
std::span<const ToolArgs> tools() { return kTools; }

// Compares the whole name, case included, and gives null for an unknown tool; callers must test
// for that. If a name were listed twice, the first entry would win.
const ToolArgs* find_tool(std::string_view name) {
  auto it = std::ranges::find(kTools, name, &ToolArgs::tool);
  return it == kTools.end() ? nullptr : &*it;
}

// Lists records, not tools: several tools can share a record, and each record appears once.
std::span<const args::RecordOps* const> records() {
  // Filled on the first call, which C++ makes thread-safe for a local static. The size is written
  // by hand: one entry too many does not compile, but one too few leaves a null pointer at the
  // end, which find_record would follow. Raise the 21 together with each new entry.
  static const std::array<const args::RecordOps*, 21> all{
      &args::Args<UpdateKeyArgs>::ops(),    &args::Args<ProductArgs>::ops(),      &args::Args<PathArgs>::ops(),
      &args::Args<SetVersionArgs>::ops(),   &args::Args<AddArgs>::ops(),          &args::Args<ListJobsArgs>::ops(),
      &args::Args<LogArgs>::ops(),          &args::Args<NoArgs>::ops(),           &args::Args<BuildArgs>::ops(),
      &args::Args<AddTargetArgs>::ops(),    &args::Args<EditTargetArgs>::ops(),   &args::Args<RemoveTargetArgs>::ops(),
      &args::Args<PackageArgs>::ops(),      &args::Args<NotarizeArgs>::ops(),     &args::Args<CiInitArgs>::ops(),
      &args::Args<CiFilesArgs>::ops(),      &args::Args<ChangelogArgs>::ops(),    &args::Args<PublishArgs>::ops(),
      &args::Args<ApprovalArgs>::ops(),     &args::Args<AddDestinationArgs>::ops(), &args::Args<JobArgs>::ops(),
  };
  return all;
}

// Looks a record up by the name its ops definition gives below, for instance "LogArgs", and
// returns null when none matches.
const args::RecordOps* find_record(std::string_view name) {
  auto all = records();
  auto it = std::ranges::find_if(all, [&](const args::RecordOps* r) { return r->name == name; });
  // The elements are pointers already, so one dereference gives the result, whereas find_tool has
  // to take an address.
  return it == all.end() ? nullptr : *it;
}

}  // namespace pl::cli::mcp

namespace pl::cli::args {

using namespace pl::cli::mcp;

// In each of these definitions the record type, its table and the quoted name must go together.
// The compiler does not check the name against the type, and find_record searches by it, so a
// copied line with a stale name would be found under the wrong record. The result is a reference
// whose address records() keeps, so it must refer to something that lasts.
const RecordOps& Args<UpdateKeyArgs>::ops() { return table<UpdateKeyArgs, kUpdateKeyArgs>("UpdateKeyArgs"); }
const RecordOps& Args<ProductArgs>::ops() { return table<ProductArgs, kProductArgs>("ProductArgs"); }
const RecordOps& Args<PathArgs>::ops() { return table<PathArgs, kPathArgs>("PathArgs"); }
const RecordOps& Args<SetVersionArgs>::ops() { return table<SetVersionArgs, kSetVersionArgs>("SetVersionArgs"); }
const RecordOps& Args<AddArgs>::ops() { return table<AddArgs, kAddArgs>("AddArgs"); }
const RecordOps& Args<ListJobsArgs>::ops() { return table<ListJobsArgs, kListJobsArgs>("ListJobsArgs"); }
const RecordOps& Args<LogArgs>::ops() { return table<LogArgs, kLogArgs>("LogArgs"); }
// Passes the empty tuple, so this record has a name but no rows.
const RecordOps& Args<NoArgs>::ops() { return table<NoArgs, kNoArgs>("NoArgs"); }
const RecordOps& Args<BuildArgs>::ops() { return table<BuildArgs, kBuildArgs>("BuildArgs"); }
const RecordOps& Args<AddTargetArgs>::ops() { return table<AddTargetArgs, kAddTargetArgs>("AddTargetArgs"); }
const RecordOps& Args<EditTargetArgs>::ops() { return table<EditTargetArgs, kEditTargetArgs>("EditTargetArgs"); }
const RecordOps& Args<RemoveTargetArgs>::ops() {
  return table<RemoveTargetArgs, kRemoveTargetArgs>("RemoveTargetArgs");
}
const RecordOps& Args<PackageArgs>::ops() { return table<PackageArgs, kPackageArgs>("PackageArgs"); }
const RecordOps& Args<NotarizeArgs>::ops() { return table<NotarizeArgs, kNotarizeArgs>("NotarizeArgs"); }
const RecordOps& Args<CiInitArgs>::ops() { return table<CiInitArgs, kCiInitArgs>("CiInitArgs"); }
const RecordOps& Args<CiFilesArgs>::ops() { return table<CiFilesArgs, kCiFilesArgs>("CiFilesArgs"); }
const RecordOps& Args<ChangelogArgs>::ops() { return table<ChangelogArgs, kChangelogArgs>("ChangelogArgs"); }
const RecordOps& Args<PublishArgs>::ops() { return table<PublishArgs, kPublishArgs>("PublishArgs"); }
const RecordOps& Args<ApprovalArgs>::ops() { return table<ApprovalArgs, kApprovalArgs>("ApprovalArgs"); }
const RecordOps& Args<AddDestinationArgs>::ops() {
  return table<AddDestinationArgs, kAddDestinationArgs>("AddDestinationArgs");
}
const RecordOps& Args<JobArgs>::ops() { return table<JobArgs, kJobArgs>("JobArgs"); }

}  // namespace pl::cli::args
