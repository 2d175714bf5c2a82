/*
 * Turns a product's settings and artifacts into a Homebrew cask or formula: spec() settles the
 * tap, the release repository, the artifact, the name and the file path, and cask() or formula()
 * then writes the Ruby text. plan() describes the run from the same spec() that execute() starts
 * with, so a rule added there holds for both. check_setting() and spec() share tap_form() and
 * tap_problem(), so a bad tap is refused with the same words in either place. ruby() escapes free
 * text such as the homepage, app and binary before it lands between quotes.
 */
#include "pl/publish/kinds/homebrew.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/package/program_system.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/repo_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/names.hpp"
#include "pl/publish/kinds/setting_help.hpp"

namespace pl::publish::homebrew {

namespace {

constexpr std::string_view kTapLabel = "Tap repository (owner/homebrew-tap)";
constexpr std::string_view kRepoLabel = "Release repository (owner/name)";
constexpr std::string_view kTapPrefix = "homebrew-";

// "\n  depends_on arch: :arm64\n", or nothing; a Linux program's formula says
// "depends_on :linux" first.
std::string arch_piece(const std::optional<std::string>& arch, bool linux_program = false) {
  // With nothing to say the piece is empty, and the one line break after it in the template still
  // leaves a blank line before the next stanza. With arm64 the piece brings its own leading break,
  // so depends_on gets a blank line above and below.
  if (!arch && !linux_program) return std::string();
  std::string piece = "\n";
  if (linux_program) piece += "  depends_on :linux\n";
  if (arch) piece += fmt::format("  depends_on arch: :{}\n", *arch);
  return piece;
}

// Needs an owner before the first slash and something after the prefix: "tovik/homebrew-tap"
// passes, while "/homebrew-tap", "tovik/tap" and "tovik/homebrew-" fail. The rest of the value,
// such as a second slash, is left to github_repo().
bool tap_form(std::string_view tap) {
  const size_t slash = tap.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view name = tap.substr(slash + 1);
  return name.size() > kTapPrefix.size() && name.starts_with(kTapPrefix) && repo_files::github_repo(tap);
}

// A value written as an address or with a host ("gitlab.com/me/homebrew-x"):
// the host in lower case, and the path after it.
std::optional<std::pair<std::string, std::string_view>> hosted(std::string_view value) {
  std::string_view rest = value;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  else if (rest.starts_with("git@")) rest.remove_prefix(4);
  const size_t end = rest.find_first_of("/:");
  const std::string_view host = rest.substr(0, end);
  // The dot tells a host from an owner: in "me/homebrew-x" the part before the slash is "me", so
  // the value is no address and the caller words its own message.
  if (host.find('.') == std::string_view::npos) return std::nullopt;
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  while (path.ends_with('/')) path.remove_suffix(1);
  // The host is a new string, but the path is a view into the caller's value and must not outlive
  // it.
  return std::pair{text::to_ascii_lower(host), path};
}

// Why a repository setting cannot be published to, or nothing: Portlark
// writes a tap and reads a release through gh, on GitHub only.
std::optional<std::string> github_problem(std::string_view key, std::string_view value, std::string_view written) {
  // Callers ask this only after the value has failed its form check. A GitHub address gets the
  // short form to write, taken from its own path; another host gets told that it cannot be used.
  if (auto h = hosted(value)) {
    if (h->first == "github.com" || h->first == "www.github.com")
      return fmt::format("Write \"{}\" as {}, not as an address: {}.", key, written, h->second);
    return fmt::format(
        "\"{}\" is on {}, and Portlark publishes Homebrew taps through GitHub only (gh): give a GitHub repository, "
        "written {}.",
        key, h->first, written);
  }
  return std::nullopt;
}

// The message about an address comes first because it is more exact; the general one is for values
// without a host, such as "tovik/tap".
std::string tap_problem(std::string_view tap) {
  if (auto why = github_problem("tap", tap, "owner/homebrew-<something>")) return std::move(*why);
  return fmt::format(
      "{} is not a Homebrew tap name. A tap is a GitHub repository named homebrew-<something>, written "
      "owner/homebrew-<something> (for example tovik/homebrew-tap); people then install with brew tap "
      "owner/<something>",
      tap);
}

// A product whose enabled targets make a command-line program and no Mac app.
bool command_line(const model::Product& product) {
  using model::Platform;
  // The order decides: an enabled Mac target rules out a command line even when a cli target is
  // enabled beside it.
  if (product.has_enabled({Platform::mac_o_s})) return false;
  if (product.has_enabled({Platform::cli})) return true;
  // With no target enabled, which includes an empty list, the stack decides, and a Go module or
  // Rust crate counts as a command-line program. An enabled target for another platform makes this
  // false.
  return std::none_of(product.targets.begin(), product.targets.end(), [](const model::Target& t) { return t.enabled; }) &&
         product.has_stack({model::Stack::go_module, model::Stack::rust_crate});
}

// A file whose name names no system but whose program is built for Linux.
bool linux_inside(const model::Artifact& a) {
  // The program is looked at only when the name gives no system, so a name that says macOS is
  // believed as it stands.
  return !detect::artifact::os_arch_of_name(fsx::file_name_text(a.path)).os &&
         package::program_system(a.path) == detect::artifact::Os::linux;
}

// "beta", "alpha", and "latest" for stable.
std::string_view channel_word(model::Channel channel) {
  // The channel's number is the index into channel_names, so the enum and that table must keep the
  // same order.
  return channel == model::Channel::stable ? "latest" : model::channel_names[static_cast<size_t>(channel)];
}

}  // namespace

// Makes a value fit between double quotes in Ruby source: a"b becomes a\"b, and a line feed
// becomes \x0A. Apply it once per value, since a second pass would escape the backslashes of the
// first.
std::string ruby(std::string_view value) {
  // Every "#" escaped, not only "#{": "#$x" and "#@x" interpolate as well.
  std::string out;
  for (const char c : value) {
    // The backslash needs escaping as well as the quote: one at the end of a value would otherwise
    // escape the closing quote of the string. Bytes from 0x80 up pass unchanged, because the cast
    // to unsigned char keeps them from counting as below 0x20.
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '#')
      out += "\\#";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      // A line break would split the line, and Ruby ends a file at NUL, ^D and ^Z.
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    else
      out += c;
  }
  return out;
}

std::string desc(const PublishInput& input) { return ruby(repo_files::described(input)); }

// Gives Homebrew's own word for the processor, which is "x86_64" and not "x64". An unknown or
// other processor gives nothing, and the written file then has no arch line.
std::optional<std::string> arch_word(std::string_view file_name) {
  using detect::artifact::Arch;
  const auto arch = detect::artifact::os_arch_of_name(file_name).arch;
  if (arch == Arch::x64) return "x86_64";
  if (arch == Arch::arm64) return "arm64";
  return std::nullopt;
}

// For example "my-tool" gives MyTool and "g++" gives Gxx. Separators are dropped, so "my-tool" and
// "my_tool" end up with the same class name.
std::string class_name(std::string_view name) {
  // Homebrew's own rule: each part after "-", "_" or "." capitalised, "+" as
  // "x", "@" as "AT" ("tool@2" is ToolAT2), so the result is a Ruby constant
  // whenever the name starts with a letter.
  std::string out;
  bool upper = true;
  for (const char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      upper = true;
      continue;
    }
    if (c == '+')
      out += 'x';
    else if (c == '@')
      out += "AT";
    else
      out += upper ? text::ascii_upper(c) : c;
    upper = false;
  }
  return out;
}

std::string cask(const PublishInput& input, std::string_view token, std::string_view url, std::string_view sha256,
                 std::string_view homepage, std::string_view app, const std::optional<std::string>& arch) {
  // The address is escaped too: an answer or setting holding a quote must
  // never turn the rest of the line into Ruby code on people's Macs.
  const std::string versioned_url = repo_files::versioned(ruby(url), input.version, "#{version}");
  return fmt::format(
      "cask \"{}\" do\n  version \"{}\"\n  sha256 \"{}\"\n\n  url \"{}\"\n  name \"{}\"\n  desc \"{}\"\n  homepage "
      "\"{}\"\n{}\n  app \"{}\"\nend\n",
      token, ruby(input.version), sha256, versioned_url, ruby(input.product.name), desc(input), ruby(homepage),
      arch_piece(arch), ruby(app));
}

std::string formula(const PublishInput& input, std::string_view name, std::string_view url, std::string_view sha256,
                    std::string_view homepage, const std::optional<std::string>& arch, bool linux_program) {
  // The name serves twice: it gives the class, and it is the command when "binary" is not set. The
  // written test runs that command with --version, so brew test passes only for a program that
  // accepts it.
  const std::string program = common::opt(input.config, "binary").value_or(std::string(name));
  return fmt::format(
      "class {} < Formula\n  desc \"{}\"\n  homepage \"{}\"\n  url \"{}\"\n  sha256 \"{}\"\n  version \"{}\"\n{}\n  "
      "def install\n    bin.install \"{}\"\n  end\n\n  test do\n    system bin/\"{}\", \"--version\"\n  end\nend\n",
      class_name(name), desc(input), ruby(homepage), ruby(url), sha256, ruby(input.version),
      arch_piece(arch, linux_program), ruby(program), ruby(program));
}

bool for_a_mac(const model::Artifact& artifact) {
  using detect::artifact::Os;
  // An empty optional is unequal to both values, so a name that gives no system counts as fit for
  // a Mac here. spec() adds linux_inside() to catch such a file when its program is built for
  // Linux.
  auto os = detect::artifact::os_arch_of_name(fsx::file_name_text(artifact.path)).os;
  return os != Os::windows && os != Os::linux;
}

// ---- The destination ----

DestinationInfo Homebrew::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Homebrew tap";
  d.platforms = {Platform::mac_o_s, Platform::cli};
  d.automation = Automation::full;
  d.requirements = repo_files::repo_file_needs("tap", "Tap repository", "owner/homebrew-tap (create it once on GitHub)");
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("type", "Cask or formula", "cask (an app from a DMG) or formula (a command line tool from a tarball). Chosen from your files when empty: a formula for a command-line product."),
      Requirement::setting("name", "Cask or formula name", "The name people type after brew install. The product name in lower case when empty."),
      Requirement::setting("app", "App name inside the DMG", "Casks only, e.g. My App.app. Read from the DMG when empty."),
      Requirement::setting("binary", "Command name", "Formulas only. The file in the tarball that becomes the command. The formula name when empty."),
      Requirement::setting("homepage", "Homepage", "Shown by brew info. The release repository's page when empty."),
      Requirement::setting("branch", "Tap branch", "The branch of the tap repository to commit to. Its default branch when empty."),
      Requirement::setting("tag_prefix", "Tag prefix", std::string(setting_help::kTagPrefixMatch)),
  };
  d.reads = {"app", "binary", "branch", "homepage", "name", "repo", "tap", "type", "tag_prefix"};
  // The same nine keys as in reads, in another order; a new setting has to be considered for both
  // lists.
  d.shareable = {"tap", "repo", "type", "name", "app", "binary", "homepage", "branch", "tag_prefix"};
  d.timeout_minutes = 20;
  d.sign_in = "github";
  d.check_setting = &check_setting;
  return d;
}

// Returns the reason a setting is refused, or nothing when it is fine. Only "tap" and "repo" have
// a form to check; other keys pass with whatever value they hold.
std::optional<std::string> check_setting(std::string_view key, std::string_view raw) {
  const std::string_view value = text::trim_unicode(raw);
  if (value.empty()) return std::nullopt;  // a blank setting counts as none
  if (key == "tap" && !tap_form(value)) return tap_problem(value);
  if (key == "repo" && !repo_files::github_repo(value)) {
    if (auto why = github_problem("repo", value, "owner/name")) return why;
    return fmt::format("\"repo\" is the GitHub repository whose release holds the files, written owner/name, not "
                       "\"{}\".",
                       value);
  }
  return std::nullopt;
}

std::unique_ptr<Destination> make() { return std::make_unique<Homebrew>(); }

// Settles everything that decides what is written and where, and stops at the first setting that
// does not fit. It only reads its input, so plan() and execute() can each call it.
Result<Spec> spec(const PublishInput& input) {
  const auto& config = input.config;
  Spec s;
  s.tap = PL_TRY(common::req(config, "tap", kTapLabel));
  if (!tap_form(s.tap)) return std::unexpected(msg(tap_problem(s.tap)));
  s.repo = PL_TRY(common::req(config, "repo", kRepoLabel));
  PL_TRY(repo_files::check_repo(config, s.repo));

  const auto type = common::opt(config, "type");
  // Any other value of "type" is treated like an empty one, and the files decide.
  if (type == "cask" || type == "formula") {
    s.formula = type == "formula";
  } else {
    auto any = [&](std::string_view kind) {
      return std::any_of(input.artifacts.begin(), input.artifacts.end(),
                         [&](const model::Artifact& a) { return a.kind == kind; });
    };
    // A DMG always means a cask, even with a tarball beside it. Without a DMG, a tarball means a
    // formula, and with only a ZIP the product decides: a cli target gives a formula, a Mac app
    // gives a cask.
    s.formula = !any("dmg") && (any("tarball") || command_line(input.product));
  }
  if (s.formula) {
    // A file for a Mac first; a program built for Linux only when there is none.
    const std::vector<std::string_view> kinds = {"tarball", "zip"};
    auto mac = common::artifact_where(input, kinds, "tarball",
                                      [](const model::Artifact& a) { return for_a_mac(a) && !linux_inside(a); });
    if (mac) {
      s.artifact = *mac;
    } else {
      // A file found here passed for_a_mac() but not the stricter filter above, which leaves a
      // program built for Linux behind a name that does not say so. The flag then puts depends_on
      // :linux in the formula. If nothing fits here either, this search's error goes to the
      // caller.
      s.artifact = PL_TRY(common::artifact_where(input, kinds, "tarball", for_a_mac));
      s.linux_program = true;
    }
  } else {
    s.artifact = PL_TRY(common::artifact_where(input, {"dmg", "zip"}, "macOS DMG or ZIP", for_a_mac));
  }

  s.name = common::opt(config, "name").value_or(store::slug(input.product.name));
  PL_TRY(repo_files::check_name(config, s.name, "tap"));
  // The formula's class is named after it, and a Ruby constant starts with a letter.
  const char first = s.name.empty() ? '\0' : text::ascii_upper(s.name[0]);
  if (s.formula && !(first >= 'A' && first <= 'Z'))
    return std::unexpected(msg(fmt::format("A Homebrew formula name must start with a letter: {}.", s.name)));

  const auto effective = channel::effective(input.channel, input.version);
  // The channel is worked out from the setting and the version together, so the version has a say
  // in whether a release counts as stable.
  if (effective != model::Channel::stable) {
    if (s.formula)
      return std::unexpected(msg(fmt::format(
          "{}: a {} release would replace the stable formula {} in the tap. Homebrew formulas have no beta channel "
          "here: give this destination its own \"name\" (and tap), or publish betas as a cask",
          config.label, channel_word(effective), s.name)));
    s.name = fmt::format("{}@{}", s.name, channel_word(effective));
  }
  // Built last because it needs the final name, suffix included. Homebrew looks for formulas in
  // Formula and casks in Casks, so the folder has to follow the chosen kind.
  s.path = fmt::format("{}/{}.rb", s.formula ? "Formula" : "Casks", s.name);
  return s;
}

// Describes the run without carrying it out: the GitHub commands are put into steps as text to
// show, and the download is not opened. A setting that spec() refuses fails here, before there is
// a plan.
Result<approvals::Plan> Homebrew::plan(const PublishInput& input) const {
  const Spec s = PL_TRY(spec(input));
  const std::string_view word = s.formula ? "Formula" : "Cask";
  const std::string file = common::file_name(s.artifact->path);
  const std::string tag = common::tag(input);
  const auto effective = channel::effective(input.channel, input.version);

  approvals::Plan plan;
  plan.title = fmt::format("Update the Homebrew {} {} to {}", word, s.name, input.version);
  plan.destination = input.config.label;
  // The steps follow the order of the work: the release first, then the current tap file, the tap
  // itself if it has to be made, and the commit last.
  repo_files::add_release_step(plan, input, s.repo, {file});
  repo_files::add_step(plan, fmt::format("Read the current {} in {}", s.path, s.tap),
           repo_files::contents_get(input.config, s.tap, s.path, common::opt(input.config, "branch")));
  repo_files::add_step(plan, fmt::format("Only if {} does not exist yet: make it as a public repository (with a README)", s.tap),
           repo_files::repo_create_cmd(input, s.tap, std::string(kTapDescription)));
  repo_files::add_step(plan, fmt::format("Commit {} pointing at the release asset for {} (with its SHA-256)", s.path, file),
           repo_files::contents_put(input.config, s.tap, s.path, "(request body file)"));
  plan.files = {common::p(s.artifact->path)};
  plan.irreversible = false;

  plan.notes.push_back(fmt::format(
      "Publish the GitHub release {} first: the {} downloads its asset. Portlark checks that the release exists "
      "before it writes anything.",
      tag, word));
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  if (s.name.find('@') != std::string::npos)
    plan.notes.push_back(fmt::format(
        "This is a {} release, so it goes to its own cask {} and the stable cask is not touched. People install it "
        "with brew install --cask {}.",
        channel_word(effective), s.name, s.name));
  // Only a cask has an app to name. The note can give the name only when it is set, since reading
  // it means opening the download, which execute() does.
  if (!s.formula) {
    if (auto app = common::opt(input.config, "app"))
      plan.notes.push_back(fmt::format("The cask installs {} (your setting).", *app));
    else
      plan.notes.emplace_back(
          "The name of the .app is read from inside the download (opened read only), not guessed from the product "
          "name.");
  }
  if (s.linux_program) plan.notes.push_back(linux_note(file));
  // The same arch_word() on the same file name decides the depends_on line in execute(), so this
  // note and the written file agree. For arm64 the note says that Intel Macs are left out.
  if (auto arch = arch_word(file))
    plan.notes.push_back(fmt::format(
        "The file name says it is only for {0}, so the {1} says depends_on arch: :{0} and other Macs will not "
        "install it.",
        *arch, word));
  plan.notes.push_back(
      fmt::format("If the tap repository {} does not exist, it is made first as a public repository.", s.tap));
  return plan;
}

// Shared by plan() and execute(), so the plan and the job log explain a Linux formula in the same
// words.
std::string linux_note(std::string_view file) {
  return fmt::format(
      "{} holds a program built for Linux, so the formula says depends_on :linux: Homebrew on Linux installs it, and "
      "a Mac refuses it. For Macs, add a macOS build of the program to the release (made on a Mac or a macOS CI "
      "runner) and publish again.",
      file);
}

// ---- Rollback ----

const release::rollback::Recipe* Homebrew::rollback_recipe() const {
  // Static, so the pointer handed out stays valid for the rest of the program and each call
  // returns the same recipe.
  static const release::rollback::Recipe recipe{
      .reads = {{"tap", {"tap", "repository"}, {"the tap"}}},
      .description = "Point the cask or formula in {tap} ({label}) back to {target}: its download URL and SHA-256."};
  return &recipe;
}

}  // namespace pl::publish::homebrew
