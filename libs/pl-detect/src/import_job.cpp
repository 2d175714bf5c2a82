// The add-a-product job: a folder, a ready-made build or a repository found or fetched, recognised,
// saved, handed to the caller's after-saved step, and reported.
#include <fmt/format.h>

#include <system_error>

#include "pl/library/context.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/clone.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::import {

namespace {

using model::Product;
using model::Source;
using source::ImportInput;

// Joined on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& kinds_text() {
  static const std::string text = [] {
    std::string out;
    for (auto kind : kProjectKinds) {
      if (!out.empty()) out += ", ";
      out += kind;
    }
    return out;
  }();
  return text;
}

// Used for branch switches as well as clones, so both stop when the job is cancelled and both fall
// under the clone limit.
runner::RunOptions repo_run_options(const jobs::JobCtx& job) {
  runner::RunOptions options;
  options.cancel = job.token();
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCloneLimit);
  return options;
}

// A failed removal is dropped on purpose: the callers are already returning a refusal or an error,
// and that is what should reach the person.
void remove_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::string lower(std::string_view s) { return text::to_ascii_lower(s); }

// The repository as the job reads it: how it is shown, matched and recorded.
struct Repo {
  std::string shown;
  MatchRule match;
  // Also tells import_repo which alternative of the input to read; it must agree with the input
  // the Repo was made from.
  bool github = false;
  std::string url;  // the product's source address
};

// Needs a GitHub or Git input; the second half dereferences the Git alternative without a test.
// The match rules hold copies of what they compare with, since they outlive the locals here.
Result<Repo> read_repo(const ImportInput& input) {
  Repo repo;
  if (const auto* gh = input.get_if<ImportInput::GitHub>()) {
    const auto parsed = PL_TRY(source::parse_github(gh->url));
    repo.github = true;
    repo.shown = fmt::format("{}/{}", parsed.owner, parsed.repo);
    // Rebuilt from the parsed owner and name, so different spellings of one repository are
    // recorded in one form.
    repo.url = fmt::format("https://{}/{}/{}", source::kGitHubHost, parsed.owner, parsed.repo);
    repo.match = [key = lower(repo.shown)](const Product& p) {
      const auto* s = p.source.get_if<Source::GitHub>();
      if (s == nullptr) return false;
      // The stored address is parsed again and compared by owner and name, without regard to ASCII
      // case. A stored address that does not parse matches nothing.
      auto theirs = source::parse_github(s->url);
      return theirs && lower(fmt::format("{}/{}", theirs->owner, theirs->repo)) == key;
    };
    return repo;
  }
  const auto& git = *input.get_if<ImportInput::Git>();
  auto address = source::parse_git_url(git.url);
  if (!address)
    return std::unexpected(
        msg(fmt::format("\"{}\" is not a git address. Use {}.", source::masked_address(git.url), source::addable())));
  repo.shown = source::masked_address(*address);
  repo.url = *address;
  repo.match = [address = *address](const Product& p) {
    const auto* s = p.source.get_if<Source::Git>();
    return s != nullptr && same_git_url(s->url, address);
  };
  return repo;
}

// The new product's id goes into the job's record before the library is
// saved, so a process killed after the save leaves a record that names it.
BeforeAdd name_in_record(const jobs::JobCtx& job) {
  // Called by save_import inside the library update, after append_new has settled the id, so an id
  // that had to move on is recorded in its final form. It is not called when an existing product
  // is updated. The job handle is captured by copy, as the callback outlives this call.
  return [job](const Product& product) {
    json::Object data;
    data["product_id"] = product.id;
    job.record_data(json::Value(std::move(data)));
  };
}

// Finds or fetches the clone, then leaves adding or updating to upsert, which searches the library
// again with the same match rule. The lookup here only decides whether a clone is needed.
Result<ImportOutcome> import_repo(Context& ctx, const ImportInput& input, const ImportOptions& options,
                                  const jobs::JobCtx& job) {
  const Repo repo = PL_TRY(read_repo(input));
  const std::optional<std::string> wanted = repo.github ? input.get_if<ImportInput::GitHub>()->branch
                                                        : input.get_if<ImportInput::Git>()->branch;
  const std::string& typed = repo.github ? input.get_if<ImportInput::GitHub>()->url : input.get_if<ImportInput::Git>()->url;

  const auto products = PL_TRY(ctx.store.products());
  std::optional<Product> known;
  for (const auto& p : products) {
    if (repo.match(p)) {
      known = p;
      break;
    }
  }

  fs::path folder;
  std::optional<std::string> branch;
  bool fresh = false;
  std::error_code ec;
  // A known product whose folder is gone, or cannot be examined, is cloned again; upsert then
  // still finds it by its repository and updates it with the new folder.
  if (known && fs::is_directory(known->root, ec)) {
    // A clone the library already has is recognised as it stands; nothing is fetched.
    job.info(fmt::format("{} is already in the library; checking it again without cloning.", repo.shown));
    folder = known->root;
    const auto* gh = known->source.get_if<Source::GitHub>();
    const auto* git = known->source.get_if<Source::Git>();
    const std::optional<std::string> recorded = gh ? gh->branch : git ? git->branch : std::nullopt;
    // Asking for no branch keeps the recorded one. Where none is recorded, any branch asked for
    // counts as different: nothing recorded and `main` wanted leads to a switch.
    if (wanted && recorded != wanted) {
      job.info(fmt::format("Switching to the branch {}.", *wanted));
      // A failed switch returns here, before upsert, so the library keeps the branch it had on
      // record.
      PL_TRY(switch_branch(folder, *wanted, repo_run_options(job), job.sink()));
      branch = wanted;
    } else {
      branch = recorded;
    }
  } else {
    const fs::path base = ctx.store.root() / "repos";
    folder = repo.github ? PL_TRY(clone_github(typed, wanted, base, repo_run_options(job), job.sink()))
                         : PL_TRY(clone_git(typed, wanted, base, repo_run_options(job), job.sink()));
    // Marks the folder as fetched by this run. Only then may the code below delete it; a folder
    // reused from the library is never removed here.
    fresh = true;
    branch = wanted;
  }

  // Without a hint a clone is added whatever was recognised in it, and a clone reused from the
  // library is not put to this test.
  if (fresh && options.as_is_hint) {
    const Detection detection = detect_any(folder);
    if (auto sentence = refusal(detection, repo.shown, *options.as_is_hint)) {
      // A refused clone is removed, because no product will point to it.
      remove_quietly(folder);
      return std::unexpected(msg(std::move(*sentence)));
    }
  }

  Source source = repo.github ? Source(Source::GitHub{repo.url, branch}) : Source(Source::Git{repo.url, branch});
  auto outcome = upsert(ctx.store, folder, source, repo.match, name_in_record(job));
  // The error is kept in `outcome` and returned after the cleanup.
  if (!outcome && fresh) remove_quietly(folder);
  return outcome;
}

// Chooses the path by the kind of input. The options reach only repositories, so the as-is hint
// has no effect on local folders or ready-made files.
Result<ImportOutcome> bring_in(Context& ctx, const ImportInput& input, const ImportOptions& options,
                               const jobs::JobCtx& job) {
  if (const auto* local = input.get_if<ImportInput::Local>()) {
    const fs::path folder = PL_TRY(canonical_dir(local->path));
    job.info(fmt::format("Looking at {}", text::from_utf8_lossy(folder.native())));
    // The rule tests only the kind of source, because upsert itself also compares the folders when
    // the source is local.
    return upsert(ctx.store, folder, Source::Local{},
                  [](const Product& p) { return p.source.get_if<Source::Local>() != nullptr; }, name_in_record(job));
  }
  if (const auto* artifact = input.get_if<ImportInput::Artifact>()) {
    ImportOutcome outcome = PL_TRY(import_artifact(ctx.store, artifact->path, name_in_record(job)));
    // Reached only once the import has succeeded; the warnings follow the notes it gave.
    for (auto& warning : artifact::artifact_warnings(artifact->path)) outcome.notes.push_back(std::move(warning));
    return outcome;
  }
  return import_repo(ctx, input, options, job);
}

// The after-saved step runs when the product is already in the library. Its notes are reported
// twice: among all notes, and alone under `setup`, where a caller can tell them from those of
// detection.
Result<jobs::JobOutput> run_import(Context& ctx, const ImportInput& input, const ImportOptions& options,
                                   const jobs::JobCtx& job) {
  ImportOutcome outcome = PL_TRY(bring_in(ctx, input, options, job));
  AfterSaved after;
  // The last argument is true for a newly added product and false for an updated one.
  if (options.after_saved && *options.after_saved) after = (*options.after_saved)(ctx, outcome.product, !outcome.updated);
  // Copied and not moved, since `after.notes` is read again for the setup part below.
  for (const auto& note : after.notes) outcome.notes.push_back(note);
  for (const auto& note : outcome.notes) job.info(note);

  json::Array notes;
  for (const auto& note : outcome.notes) notes.emplace_back(note);
  json::Array setup_notes;
  for (const auto& note : after.notes) setup_notes.emplace_back(note);
  json::Object setup;
  // Null when the step names no path it took the setup from.
  setup["from"] = after.from ? json::Value(text::from_utf8_lossy(after.from->native())) : json::Value();
  setup["notes"] = json::Value(std::move(setup_notes));
  json::Object data;
  data["product_id"] = outcome.product.id;
  data["notes"] = json::Value(std::move(notes));
  data["updated"] = outcome.updated;
  data["setup"] = json::Value(std::move(setup));

  jobs::JobOutput output;
  output.summary = fmt::format("{} {}", outcome.updated ? "Updated" : "Added", outcome.product.name);
  output.data = json::Value(std::move(data));
  return output;
}

}  // namespace

// The size is written out, so it must change with the list: too many names do not compile, while
// too few leave empty entries that show up as stray commas in kinds_text.
const std::array<std::string_view, 38> kProjectKinds = {
    "Xcode",       "Swift package",  "Tauri",       "Electron",
    "Flutter",     "React Native",   "Expo",        "Android",
    "Next.js",     "Vite",           "Astro",       "SvelteKit",
    "Nuxt",        "Remix",          "Create React App", "Angular",
    "Vue CLI",     "Gatsby",         "Docusaurus",  "webpack",
    "Hugo",        "Jekyll",         "Static site", "npm package",
    "Express",     "Rust crate",     "Go module",   "Python package",
    "Docker",      "Browser extension", "Cloudflare Worker", "Gradle",
    "Maven",       "CMake",          ".NET",        "Ruby gem",
    "Deno",        "Custom build (a package.json build script or a Makefile)"};

// Gives the sentence that refuses a folder, or nothing when it can be added. Sub-folder projects
// are tested before targets, so a single project found in a sub-folder is refused even if it has
// targets. `hint` lands in mid-sentence and is followed by a full stop, so it should be a clause
// without one.
std::optional<std::string> refusal(const Detection& detection, std::string_view shown, std::string_view hint) {
  const auto& in = detection.found_in;
  if (in.size() == 1) {
    return fmt::format("The project is in {}/. Add that folder: {}/{}. To add {} as it is, {}.", in[0], shown, in[0],
                       shown, hint);
  }
  if (in.size() >= 2) {
    std::string listed;
    // Names at most four folders: six projects give four names and " and 2 more".
    for (size_t i = 0; i < in.size() && i < 4; ++i) listed += (i ? ", " : "") + in[i] + "/";
    const std::string more = in.size() > 4 ? fmt::format(" and {} more", in.size() - 4) : std::string();
    return fmt::format("{0} holds {1} separate projects: {2}{3}. Add each folder on its own. To add {0} as one "
                       "product, {4}.",
                       shown, in.size(), listed, more, hint);
  }
  if (!detection.targets.empty()) return std::nullopt;
  // What the walk said of the files it found (one that did not read, a
  // project lacking its build) is why, so it goes with the refusal.
  std::string why;
  // Each note brings its own leading space, so with none to tell the message ends at its full
  // stop.
  for (const auto& note : detection.notes)
    if (!walk_summary(note)) why += " " + note;
  return fmt::format(
      "Nothing to build was found in {}. Portlark recognises {} projects, and ready-made files (a .dmg, .zip, "
      ".pkg...). Point at the project folder, or to add it as it is, {}.{}",
      shown, kinds_text(), hint, why);
}

Result<jobs::JobRecord> import_product(Context& ctx, ImportInput input) {
  return import_product_with(ctx, std::move(input), ImportOptions{});
}

// Builds the title and turns away bad addresses before the job exists, so such a refusal comes
// back directly and not as a failed job.
Result<jobs::JobRecord> import_product_with(Context& ctx, ImportInput input, ImportOptions options) {
  std::string title;
  if (const auto* local = input.get_if<ImportInput::Local>()) {
    title = "Add " + display_name(local->path);
  } else if (const auto* artifact = input.get_if<ImportInput::Artifact>()) {
    title = "Add " + display_name(artifact->path);
  } else {
    // An input that did not come through parse_source is checked here too: a
    // token or password starts no job, so no record or log can hold it.
    const auto* gh = input.get_if<ImportInput::GitHub>();
    const std::string& url = gh ? gh->url : input.get_if<ImportInput::Git>()->url;
    if (source::holds_password(url)) return std::unexpected(source::password_refusal());
    title = "Add " + source::masked_address(url);
  }
  // The job's function keeps this pointer after the call has returned, so the context must outlive
  // the job. The input and options are moved into the function and belong to it.
  Context* context = &ctx;
  return ctx.jobs->spawn_with(std::nullopt, jobs::JobKind::import, std::move(title), false, json::Value(),
                              [context, input = std::move(input), options = std::move(options)](jobs::JobCtx job) {
                                return run_import(*context, input, options, job);
                              });
}

}  // namespace pl::detect::import
