/*
 * Holds the regular expressions for build-tool output together with the helpers that run them on a
 * line. A pattern is compiled at its first use and kept; is_match answers yes or no, while cap
 * copies the groups out so that g and opt can read them by number. The registry lists the same
 * pattern objects under their names.
 */
#include "pl/build/pattern.hpp"

namespace pl::build {

namespace {

// Bounds on one match, so a pathological line cannot stall a build's diagnosis.
constexpr regex::Options kOptions{
    .dollar_end_only = true,
    .match_invalid_utf = true,  // a log line with stray bytes is still searched
    .match_limit = 1'000'000,
    .depth_limit = 10'000,
};

}  // namespace

const regex::Regex* Pattern::compiled() const {
  // call_once lets several threads ask for the same pattern while it is compiled once. A source
  // that fails to compile leaves compiled_ empty, and the pattern then never matches.
  std::call_once(once_, [this] { compiled_ = regex::Regex::compile(source_, kOptions); });
  return compiled_ ? &*compiled_ : nullptr;
}

// Returns nothing both when the text does not match and when the pattern did not compile, so
// callers cannot tell the two apart. The groups are owned strings and may outlive the text.
std::optional<Groups> cap(const Pattern& p, std::string_view text) {
  const regex::Regex* re = p.compiled();
  if (!re) return std::nullopt;
  auto m = re->find(text);
  if (!m) return std::nullopt;
  Groups groups;
  groups.reserve(m->size());
  // A group that took no part in the match keeps its place as an empty optional; skipping it would
  // shift the numbers of the groups after it.
  for (const auto& span : *m) {
    if (span)
      groups.emplace_back(std::string(regex::text_of(text, *span)));
    else
      groups.emplace_back(std::nullopt);
  }
  return groups;
}

bool is_match(const Pattern& p, std::string_view text) {
  const regex::Regex* re = p.compiled();
  return re && re->find(text).has_value();
}

// An unset group, a number out of range and a group that matched nothing all read as an empty
// string. Use opt where an unset group must be told from an empty one.
std::string g(const Groups& groups, size_t n) { return opt(groups, n).value_or(std::string()); }

std::optional<std::string> opt(const Groups& groups, size_t n) {
  if (n >= groups.size()) return std::nullopt;
  return groups[n];
}

namespace pat {
const Pattern ANDROID_SIGNING(R"re((?i)(keystore file .* not found|keystore was tampered with|password was incorrect|failed to read key .* from store))re");
const Pattern ANY_LOC(R"re((\S+\.\w+):(\d+):(\d+))re");
const Pattern CMD_NOT_FOUND(R"re(^(?:.*?: )?(?:line \d+: )?([\w.+-]+): command not found)re");
const Pattern CMD_NOT_FOUND_ZSH(R"re(command not found: ([\w.+-]+))re");
// The column is matched but not captured, so "src/a.c:12:5: error: x" gives the path, "c", "12",
// "error" and "x" as groups 1 to 5.
const Pattern COMPILER(R"re(^(/?[^:\s][^:]*?\.(\w+)):(\d+):(?:\d+:)? (error|warning|fatal error): (.+)$)re");
const Pattern DART(R"re(^(.+?\.dart):(\d+):(\d+): (Error|Warning): (.+)$)re");
const Pattern DOCKER_SOLVE(R"re(^(?:ERROR: )?failed to solve: (.+)$)re");
// dyld may print an identifier in angle brackets before the path; the optional group steps over it
// so that group 1 begins at the path.
const Pattern DYLD_FROM(R"re(^\s*Referenced from: (?:<[^>]*> )?(\S+))re");
const Pattern DYLD_MISSING(R"re(^dyld(?:\[\d+\])?: Library not loaded: (\S+))re");
// Case is ignored only in the wording. The name must be capitals, digits and underscores, at least
// three characters long, and the gap before the phrase excludes capitals, so "Missing environment
// variable: API_KEY" captures API_KEY. The next pattern takes the name before the verdict, as in
// "Environment variable API_KEY is not set".
const Pattern ENV_MISSING_A(R"re((?:(?i:missing|undefined|not set|required|no value for)[^A-Z\n]{0,40}?(?i:env(?:ironment)?\s*var(?:iable)?s?)\s*[:=]?\s*["'`]?)([A-Z][A-Z0-9_]{2,}))re");
const Pattern ENV_MISSING_B(R"re((?i:env(?:ironment)?\s*var(?:iable)?)\s*["'`]?([A-Z][A-Z0-9_]{2,})["'`]?\s*(?i:is\s+)?(?i:not set|missing|undefined|required|not defined|is not defined))re");
const Pattern ENV_NO_SUCH(R"re(^env: ([\w.+-]+): No such file or directory)re");
const Pattern ESBUILD(R"re(^(?:✘ )?\[ERROR\] (.+)$)re");
const Pattern ESBUILD_LOC(R"re(^\s+(\S.*?):(\d+):(\d+):\s*$)re");
// The whole line must be a path that starts with "/", "./" or a folder name, so a bare "index.js"
// is not taken for a heading.
const Pattern ESLINT_FILE(R"re(^(?:/|\./|[\w@.-]+/)\S*\.(?:js|jsx|ts|tsx|mjs|cjs|vue|svelte)$)re");
// Two or more blanks separate the message from the rule name, which lets the message contain
// single blanks: "  12:5  error  x is unused  no-unused-vars" ends with the rule in group 5.
const Pattern ESLINT_ROW(R"re(^\s+(\d+):(\d+)\s+(error|warning)\s+(.+?)\s{2,}(\S+)$)re");
const Pattern GO_LOC(R"re(^(\.?/?[\w./-]+\.go):(\d+):(\d+): (.+)$)re");
const Pattern GO_TOOL(R"re(^go: (.+)$)re");
const Pattern GRADLE_RESOLVE_ALL(R"re(Could not resolve all )re");
const Pattern GRADLE_WRONG(R"re(^\* What went wrong:)re");
const Pattern KOTLIN(R"re(^(e|w): (?:file://)?(/[^:]+\.kts?):(\d+):(\d+) (.+)$)re");
const Pattern KOTLIN_OLD(R"re(^(e|w): (/[^:]+\.kts?): \((\d+), (\d+)\): (.+)$)re");
const Pattern MODULE_NOT_FOUND(R"re(Module not found: Error: Can't resolve '(.+?)')re");
// The word boundaries enclose only the error codes; the phrases match anywhere in a line. Case is
// ignored for all alternatives.
const Pattern NETWORK(R"re((?i)\b(?:ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNRESET)\b|could not resolve host|network is unreachable|error trying to connect|spurious network error|failed to download|unable to update registry|failed to establish a new connection|temporary failure in name resolution|could not get '?https?://|failed to connect to)re");
const Pattern NEXT_LOC(R"re(^(\./\S+?):(\d+):(\d+)$)re");
const Pattern NEXT_PRERENDER(R"re(Error occurred prerendering page "(.+?)")re");
const Pattern NEXT_TYPE(R"re(^Type error: (.+)$)re");
const Pattern NO_SERDE_JSON(R"re((?:cannot find|unlinked crate|undeclared crate)[^`]*`serde_json`)re");
const Pattern NPM(R"re(^npm (?:ERR!|error) ?(.*)$)re");
const Pattern NPM_SCRIPT(R"re((?i)missing script:? "?([\w:-]+)"?)re");
const Pattern PNPM(R"re(ERR_PNPM_(\w+)\s*(.*)$)re");
const Pattern PY_EXTERNALLY_MANAGED(R"re(externally-managed-environment)re");
const Pattern PY_FILE(R"re(^\s+File "(.+?)", line (\d+))re");
const Pattern PY_MODULE_ERR(R"re(No module named '([\w.]+)')re");
const Pattern PY_NO_MODULE(R"re(python[\d.]*: No module named (\S+))re");
const Pattern PY_TRACE(R"re(^Traceback \(most recent call last\):)re");
// Group 2 includes the brackets, as in "[E0308]", and is unset for a plain "error: ...".
const Pattern RUST_HEAD(R"re(^(error|warning)(\[E\d{4}\])?: (.+)$)re");
const Pattern RUST_LOC(R"re(^\s*--> (.+?):(\d+):(\d+))re");
const Pattern RUST_NO_TARGET(R"re(the `([\w.-]+)` target may not be installed)re");
const Pattern SIGNING(R"re((?i)(no signing certificate|requires a development team|no profiles for|provisioning profile .*(?:doesn't|does not|not found|expired)|code ?sign(?:ing)? error|errSecInternalComponent|codesign .*failed|is not signed at all|no account for team|no certificate for team))re");
const Pattern TAURI_NO_ASSETS(R"re(Unable to find your web assets)re");
// This form has "a.ts(3,7): error" and the next "a.ts:3:7 - error"; both give path, line, column,
// severity, code and message as groups 1 to 6.
const Pattern TSC(R"re(^(.+?\.(?:ts|tsx|mts|cts|js|jsx|vue|svelte))\((\d+),(\d+)\): (error|warning) (TS\d+): (.+)$)re");
const Pattern TSC_PRETTY(R"re(^(.+?\.(?:ts|tsx|mts|cts|js|jsx|vue|svelte)):(\d+):(\d+) - (error|warning) (TS\d+): (.+)$)re");
const Pattern VITE_PLUGIN(R"re(^\[plugin:([\w:-]+)\] (.+)$)re");
const Pattern VITE_RESOLVE(R"re(Rollup failed to resolve import "(.+?)" from "(.+?)")re");
// The position is optional, so groups 2 and 3 may be unset even though the line matched.
const Pattern WEBPACK(R"re(^ERROR in (\S+)(?: (\d+):(\d+))?)re");
const Pattern XCODE_CONTAINER(R"re(^(.+?\.(?:xcodeproj|xcworkspace|pbxproj)): (error|warning): (.+)$)re");
const Pattern XCODE_SELECT(R"re(xcode-select: error: tool '(\w+)' requires Xcode)re");
const Pattern XCODEBUILD(R"re(^xcodebuild: error: (.+)$)re");
// The blank right after "error" keeps out lines such as "error: ..." and "error[E0308]: ...".
const Pattern YARN(R"re(^error (.+)$)re");
}  // namespace pat

// A pattern added above must be entered here by hand to appear in the list. The array is static,
// so the returned span stays valid after the call.
std::span<const NamedPattern> registry() {
  static const NamedPattern all[] = {
      {"ANDROID_SIGNING", &pat::ANDROID_SIGNING},
      {"ANY_LOC", &pat::ANY_LOC},
      {"CMD_NOT_FOUND", &pat::CMD_NOT_FOUND},
      {"CMD_NOT_FOUND_ZSH", &pat::CMD_NOT_FOUND_ZSH},
      {"COMPILER", &pat::COMPILER},
      {"DART", &pat::DART},
      {"DOCKER_SOLVE", &pat::DOCKER_SOLVE},
      {"DYLD_FROM", &pat::DYLD_FROM},
      {"DYLD_MISSING", &pat::DYLD_MISSING},
      {"ENV_MISSING_A", &pat::ENV_MISSING_A},
      {"ENV_MISSING_B", &pat::ENV_MISSING_B},
      {"ENV_NO_SUCH", &pat::ENV_NO_SUCH},
      {"ESBUILD", &pat::ESBUILD},
      {"ESBUILD_LOC", &pat::ESBUILD_LOC},
      {"ESLINT_FILE", &pat::ESLINT_FILE},
      {"ESLINT_ROW", &pat::ESLINT_ROW},
      {"GO_LOC", &pat::GO_LOC},
      {"GO_TOOL", &pat::GO_TOOL},
      {"GRADLE_RESOLVE_ALL", &pat::GRADLE_RESOLVE_ALL},
      {"GRADLE_WRONG", &pat::GRADLE_WRONG},
      {"KOTLIN", &pat::KOTLIN},
      {"KOTLIN_OLD", &pat::KOTLIN_OLD},
      {"MODULE_NOT_FOUND", &pat::MODULE_NOT_FOUND},
      {"NETWORK", &pat::NETWORK},
      {"NEXT_LOC", &pat::NEXT_LOC},
      {"NEXT_PRERENDER", &pat::NEXT_PRERENDER},
      {"NEXT_TYPE", &pat::NEXT_TYPE},
      {"NO_SERDE_JSON", &pat::NO_SERDE_JSON},
      {"NPM", &pat::NPM},
      {"NPM_SCRIPT", &pat::NPM_SCRIPT},
      {"PNPM", &pat::PNPM},
      {"PY_EXTERNALLY_MANAGED", &pat::PY_EXTERNALLY_MANAGED},
      {"PY_FILE", &pat::PY_FILE},
      {"PY_MODULE_ERR", &pat::PY_MODULE_ERR},
      {"PY_NO_MODULE", &pat::PY_NO_MODULE},
      {"PY_TRACE", &pat::PY_TRACE},
      {"RUST_HEAD", &pat::RUST_HEAD},
      {"RUST_LOC", &pat::RUST_LOC},
      {"RUST_NO_TARGET", &pat::RUST_NO_TARGET},
      {"SIGNING", &pat::SIGNING},
      {"TAURI_NO_ASSETS", &pat::TAURI_NO_ASSETS},
      {"TSC", &pat::TSC},
      {"TSC_PRETTY", &pat::TSC_PRETTY},
      {"VITE_PLUGIN", &pat::VITE_PLUGIN},
      {"VITE_RESOLVE", &pat::VITE_RESOLVE},
      {"WEBPACK", &pat::WEBPACK},
      {"XCODE_CONTAINER", &pat::XCODE_CONTAINER},
      {"XCODE_SELECT", &pat::XCODE_SELECT},
      {"XCODEBUILD", &pat::XCODEBUILD},
      {"YARN", &pat::YARN},
  };
  return all;
}

}  // namespace pl::build
