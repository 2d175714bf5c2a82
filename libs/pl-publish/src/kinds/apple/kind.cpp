/*
 * Describes three upload destinations for Apple's stores, told apart by one variant value, and
 * turns a release into a plan that a person can approve. The variant picks a row of a static
 * table, and the names, platforms and file formats in that row feed the destination info and the
 * choice of file. Small helpers read the uploader, groups, platform and build number from the
 * settings, so the plan, the altool command and the manual steps work from the same values.
 * Planning sends nothing itself: it lists the steps, with the credentials masked. fill_from_build
 * has to run before plan to matter, because plan reads the build number from the config.
 */
#include "pl/publish/kinds/apple.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/apple_api.hpp"
#include "pl/release/rollback.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::apple {

namespace {

using model::Platform;

// These two texts stand in the plan where the real key or key folder would be, so a plan can be
// shown or stored without holding a credential.
constexpr std::string_view kKeyShown = "(App Store Connect key ••••)";
constexpr std::string_view kKeysDirShown = "(private temporary folder with AuthKey_••••.p8)";

struct Kind {
  std::string_view word;
  std::string_view name;
  std::vector<Platform> platforms;
  std::vector<std::string_view> formats;
  std::string_view format_words;
};

// The variant's numeric value is the index, with no range check, so the rows must stay in the
// order of the Variant enum and a new variant needs a new row. The table is static, which keeps
// the returned reference valid after the call.
const Kind& kind_of(Variant v) {
  static const Kind kinds[] = {
      {"app-store", "App Store (iOS)", {Platform::i_o_s, Platform::i_pad_o_s}, {"ipa"}, "iOS app archive (.ipa)"},
      {"testflight",
       "TestFlight",
       {Platform::i_o_s, Platform::i_pad_o_s, Platform::mac_o_s},
       {"ipa", "pkg"},
       ".ipa or .pkg"},
      {"mac-app-store", "Mac App Store", {Platform::mac_o_s}, {"pkg"}, "signed installer package (.pkg)"},
  };
  // The words in the first column are also compared literally in setup_steps, so renaming one here
  // without the other would leave that kind with no setup steps.
  return kinds[static_cast<size_t>(v)];
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Drops the leading dot so the result can be compared with the bare words used here: "App.pkg"
// gives "pkg", and a path without an extension gives an empty string.
std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  return ext.starts_with('.') ? ext.substr(1) : ext;
}

}  // namespace

Result<const model::Artifact*> build_file(Variant variant, const PublishInput& input) {
  const Kind& k = kind_of(variant);
  return common::artifact(input, k.formats, k.format_words);
}

// Builds a fresh value on each call, which lets requirements() move entries out of it. The base
// lists are the same for the three variants; TestFlight then appends its groups setting.
DestinationInfo Apple::info() const {
  const Kind& k = kind_of(variant_);
  DestinationInfo d;
  d.kind = std::string(k.word);
  d.name = std::string(k.name);
  d.platforms = k.platforms;
  d.automation = Automation::guided;
  d.docs_url = std::string(hosts::kAppleUploadHelp);
  d.requirements = {
      Requirement(RequirementKind::setting, "bundle_id", "Bundle ID",
                  fmt::format("Certificates, Identifiers & Profiles, Identifiers (like {}); filled from the project "
                              "when it names one",
                              kExampleBundleId)),
      Requirement(RequirementKind::setting, "apple_id", "Apple ID of the app",
                  "A number, not your email: App Store Connect, the app, App Information, General Information, Apple "
                  "ID. Make the app first (Apps, +, New App)"),
      Requirement(RequirementKind::secret, "asc:key_id", "API key ID",
                  "The Account Holder clicks Request Access once. Then Team Keys, Generate. Access: App Manager."),
      Requirement(RequirementKind::secret, "asc:issuer", "Issuer ID", "Shown above the keys list."),
      Requirement(RequirementKind::secret, "asc:key_p8", "API private key (.p8 contents)",
                  "The AuthKey .p8 file. It downloads only once."),
  };
  // What the shared modules read of this kind.
  constexpr std::string_view kBundleIdHelp = "The app's identifier, e.g. com.example.app. Read from the product when empty.";
  constexpr std::string_view kApplePlatformHelp = "ios, macos or appletvos. macos for a .pkg or Mac App Store, ios otherwise.";
  constexpr std::string_view kAppleBuildNumberHelp =
      "Every upload needs a new one. The built app's build number when empty (Portlark raises it with "
      "each new version), else the version.";
  constexpr std::string_view kAppleUploaderHelp =
      "api or altool. api uploads through the App Store Connect API and needs no Xcode; altool needs "
      "full Xcode. api when empty.";
  d.further = {
      Requirement::setting("bundle_id", "Bundle ID", std::string(kBundleIdHelp)),
      Requirement::setting("platform", "Platform", std::string(kApplePlatformHelp)),
      Requirement::setting("build_number", "Build number", std::string(kAppleBuildNumberHelp)),
      Requirement::setting("uploader", "Upload with", std::string(kAppleUploaderHelp)),
  };
  // A setting this kind reads belongs in this list, and in the next one too if it may be shared.
  // The two differ on purpose-built entries: api_base and poll_seconds are read but not shareable.
  d.reads = {"api_base", "apple_id", "build_number", "bundle_id", "platform", "poll_seconds", "uploader", "version_code"};
  d.shareable = {"bundle_id", "apple_id", "platform", "build_number", "uploader", "version_code"};
  // Groups exist for TestFlight alone, and groups() returns an empty list for the other variants,
  // so offering the setting there would have no effect.
  if (variant_ == Variant::testflight) {
    d.further.push_back(Requirement::setting(
        "groups", "TestFlight groups",
        "Names of TestFlight groups, separated by commas. After Apple has processed the build it is added "
        "to them, with the release notes as What to Test. Not added when empty."));
    d.reads.emplace_back("groups");
    d.shareable.emplace_back("groups");
  }
  d.services = {{"asc", "App Store Connect"}};
  d.lives = {{"asc:key_p8", "App Store Connect", std::nullopt, std::string(hosts::kAppStoreConnectKeys), nullptr, 13}};
  // The unary plus turns the lambda into a plain function pointer. It can do so because the lambda
  // captures nothing; the account argument is ignored, as the check finds its values by fixed
  // names and the profile.
  d.key_checks.push_back({{"asc:key_id", "asc:issuer", "asc:key_p8"}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::asc_check(ctx, endpoints, profile);
                          }});
  d.check_prefixes = {"plist.", "ios.", "entitlements."};
  d.sends_once = true;
  return d;
}

// Picks the tool name that the requirement asks for. A configured xcrun path wins, then
// DEVELOPER_DIR, then the system's selected developer folder, then the usual Xcode location. A
// folder such as /Library/Developer/CommandLineTools gives "altool", because those tools lack it,
// while /Applications/Xcode.app/Contents/Developer gives "xcrun".
std::string xcode_tool_key(const model::DestinationConfig& config) {
  if (common::opt(config, "tool_path.xcrun")) return "xcrun";
  std::string developer;
  if (const char* env = std::getenv("DEVELOPER_DIR"); env && *env) {
    developer = env;
  } else {
    char target[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure it returns -1, developer stays empty, and the check of /Applications decides
    // instead.
    const ssize_t n = ::readlink("/var/db/xcode_select_link", target, sizeof target);
    if (n > 0) developer.assign(target, static_cast<size_t>(n));
  }
  if (!developer.empty()) return developer.find("CommandLineTools") != std::string::npos ? "altool" : "xcrun";
  std::error_code ec;
  // The error_code overload does not throw on a file system error; such an error counts as Xcode
  // not being there.
  return std::filesystem::exists("/Applications/Xcode.app", ec) ? "xcrun" : "altool";
}

// The Xcode tool is asked for only when the setting chooses altool. An unknown uploader word adds
// no tool and raises no error here; plan() reports it when it reads the same setting.
std::vector<Requirement> Apple::requirements(const model::DestinationConfig& config) const {
  std::vector<Requirement> out;
  if (auto altool = uploader(config); altool && *altool)
    out.push_back(Requirement::tool(xcode_tool_key(config), "Xcode",
                                    model::this_host() == model::Host::mac
                                        ? "Install Xcode from the App Store (altool is not in the Command Line Tools), "
                                          "or leave the upload method empty to use the App Store Connect API"
                                        : "altool comes only with Xcode on macOS: leave the upload method empty to use "
                                          "the App Store Connect API"));
  // Moving is fine because info() returns a temporary, which the loop keeps alive until it ends.
  for (auto& r : info().requirements) out.push_back(std::move(r));
  return out;
}

// Takes the build number from the first .xcarchive or .app folder that yields one. A number
// already in the config is never replaced, and if no folder yields one the setting stays unset, so
// build_number() falls back to the version.
void Apple::fill_from_build(model::DestinationConfig& config, std::span<const model::Artifact> built) const {
  if (common::opt(config, "build_number")) return;
  for (const model::Artifact& a : built) {
    std::error_code ec;
    const std::string ext = a.path.extension().string();
    // Both formats are bundles, that is, directories, so a plain file with such a name is skipped.
    // The error_code keeps a missing or unreadable path from throwing.
    if ((ext != ".xcarchive" && ext != ".app") || !std::filesystem::is_directory(a.path, ec)) continue;
    if (auto build = detect::artifact::app_build(a.path)) {
      config.settings["build_number"] = *build;
      return;
    }
  }
}

// Release notes are sent only as What to Test, alongside adding the build to groups. With no group
// named, or for the two store variants, the user pastes them by hand.
bool Apple::publishes_notes(const model::DestinationConfig& config) const { return !groups(variant_, config).empty(); }

// True means altool and false means the API, so callers must tell a false value from an error.
// Case does not matter: "AlTool" gives true, an empty or missing setting gives false, and "ftp"
// gives an error naming the destination.
Result<bool> Apple::uploader(const model::DestinationConfig& config) {
  const std::string word = text::to_ascii_lower(common::opt(config, "uploader").value_or(""));
  if (word == "altool") return true;
  if (word.empty() || word == "api") return false;
  return std::unexpected(msg(fmt::format(
      "{}: the upload method \"{}\" is not known. Use api or altool (or leave it empty for api).", config.label, word)));
}

// Splits on commas, trims each piece and drops empty ones, keeping order and repeats. "Beta, ,QA"
// gives "Beta" and "QA".
std::vector<std::string> Apple::groups(Variant variant, const model::DestinationConfig& config) {
  std::vector<std::string> out;
  if (variant != Variant::testflight) return out;
  const std::string all = common::opt(config, "groups").value_or("");
  // The bound is inclusive so that the text after the last comma is handled too. Without a further
  // comma, comma becomes all.size() and start moves one past it, which ends the loop; an empty
  // setting takes one pass and adds nothing.
  for (size_t start = 0; start <= all.size();) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    auto piece = text::trim_unicode(std::string_view(all).substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// A configured platform wins and is returned as written. Otherwise the file decides for
// TestFlight: a pkg gives "macos" and an ipa gives "ios". Apple TV is never inferred, so it has to
// be set.
std::string Apple::platform_type(Variant variant, const PublishInput& input, std::string_view extension) {
  if (auto platform = common::opt(input.config, "platform")) return *platform;
  return variant == Variant::mac_app_store || extension == "pkg" ? "macos" : "ios";
}

// The plan, the altool command and the manual steps all take the number from here, so the build a
// user is told to look for is the one that was uploaded.
std::string build_number(const PublishInput& input) {
  return common::opt(input.config, "build_number").value_or(input.version);
}

// Builds the command without running it. The key ID and issuer come in as arguments so that plan()
// can pass masked text; the private key is not an argument, since altool looks for its file in a
// folder.
Result<model::CommandSpec> Apple::upload_cmd(Variant variant, const PublishInput& input,
                                             const std::filesystem::path& file, std::string_view key_id,
                                             std::string_view issuer) {
  const std::string apple_id = PL_TRY(common::req(input.config, "apple_id", kAppleIdLabel));
  std::optional<std::string> bundle = common::opt(input.config, "bundle_id");
  // The destination's setting comes first, then the product's own bundle ID. One made of blanks
  // counts as missing, so the user gets the message below and not a failed upload.
  if (!bundle && input.product.bundle_id && !text::trim_unicode(*input.product.bundle_id).empty())
    bundle = std::string(text::trim_unicode(*input.product.bundle_id));
  if (!bundle)
    return std::unexpected(msg(fmt::format(
        "{}: the Bundle ID is not set (like {}). Register it under Certificates, Identifiers & Profiles, Identifiers, "
        "then set bundle_id in the destination.",
        input.config.label, kExampleBundleId)));
  // altool is run through xcrun, so it is the first argument and not the program. With version
  // 1.4.0 and build 52, --bundle-version gets 52 and --bundle-short-version-string gets 1.4.0.
  return model::CommandSpec(common::tool(input.config, "xcrun"),
                            {"altool", "--upload-package", common::p(file), "--type",
                             platform_type(variant, input, extension_of(file)), "--apple-id", apple_id, "--bundle-id",
                             *bundle, "--bundle-version", build_number(input), "--bundle-short-version-string",
                             input.version, "--apiKey", std::string(key_id), "--apiIssuer", std::string(issuer)});
}

// Lists what is left for the user in App Store Connect, in the order to do it. A note means that
// processing had not finished, and puts the waiting step first; in_groups holds the groups to
// describe as already having the build; extra is appended unchanged at the end.
std::vector<std::string> Apple::manual_steps(Variant variant, const PublishInput& input,
                                             const std::optional<std::string>& note,
                                             const std::vector<std::string>& in_groups,
                                             const std::vector<std::string>& extra) {
  const std::string site(hosts::kAppStoreConnectSite);
  const std::string apple_id = common::opt(input.config, "apple_id").value_or("");
  const std::string build = build_number(input);
  std::vector<std::string> out;
  if (note)
    out.push_back(fmt::format(
        "Apple has not finished processing build {} ({}). Wait for its email, usually within 30 minutes, and check "
        "that the build is listed in App Store Connect.",
        build, *note));
  if (variant == Variant::testflight) {
    out.push_back(fmt::format("Open {}/apps/{}/testflight and answer the export compliance question for build {} if asked.",
                              site, apple_id, build));
    if (!in_groups.empty()) {
      out.push_back(fmt::format("The build is in {}. Internal groups get it at once; an external group gets it after "
                                "Beta App Review, so submit it there if it asks.",
                                joined(in_groups)));
    } else if (extra.empty()) {
      // Reached when no group has the build and the caller gave no extra steps. Extra steps
      // suppress this advice. Configured groups at this point mean the adding did not happen, so
      // the user is told to do it by hand.
      const auto configured = groups(variant, input.config);
      if (configured.empty())
        out.emplace_back(
            "Internal testers get the build at once. For external testers add the build to a group and submit it for "
            "Beta App Review.");
      else
        out.push_back(fmt::format("Add build {} to the groups {} and paste the release notes into What to Test "
                                  "(Portlark does that once Apple has processed the build, so it had not yet).",
                                  build, joined(configured)));
    }
  } else {
    out.push_back(fmt::format("Open {}/apps/{}/distribution and add the {} version {} (the + next to the platform) if "
                              "it is not there.",
                              site, apple_id, variant == Variant::app_store ? "iOS" : "macOS", input.version));
    out.push_back(fmt::format("In that version, under Build, pick build {}.", build));
    out.emplace_back(
        "Paste the release notes into \"What's New in This Version\" and check screenshots and the description.");
    out.emplace_back("Click \"Add for Review\", then \"Submit for Review\".");
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Checks the file, uploader, Apple ID and API address before it adds a step, so a bad setting
// returns an error and not half a plan. The steps describe the upload in order; nothing is sent.
Result<approvals::Plan> Apple::plan(const PublishInput& input) const {
  const model::Artifact* file = PL_TRY(build_file(variant_, input));
  const bool altool = PL_TRY(uploader(input.config));
  const std::string apple_id = PL_TRY(common::req(input.config, "apple_id", kAppleIdLabel));
  const std::string base = base_address(PL_TRY(common::test_base(input.config, "api_base")));
  const std::string build = build_number(input);
  const std::string name = common::file_name(file->path);
  const std::string size = common::size(file->size);

  approvals::Plan plan;
  // Fills the text line of a step and leaves its command empty. The altool step below does the
  // reverse, with a command and no line.
  auto request = [&](std::string description, std::string line) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), std::nullopt, std::move(line), std::nullopt});
  };
  if (altool) {
    auto cmd = PL_TRY(upload_cmd(variant_, input, file->path, "••••", "••••"));
    // altool searches this folder for the AuthKey file. The plan shows a description in place of a
    // real path.
    cmd.env["API_PRIVATE_KEYS_DIR"] = std::string(kKeysDirShown);
    plan.steps.push_back(approvals::PlanStep{
        fmt::format("Upload {} ({}) with altool, and read what it says (a failure it reports with exit code 0 is still "
                    "a failure)",
                    name, size),
        std::move(cmd), std::nullopt, std::nullopt});
  } else {
    // Only the API route converts the platform word, so a word that asc_platform refuses stops the
    // plan here, while the altool route passes it on as written.
    const std::string platform =
        PL_TRY(asc_platform(platform_type(variant_, input, extension_of(file->path))));
    request(fmt::format("Create the upload of build {} (version {}, {})", build, input.version, platform),
            fmt::format("POST {}/v1/buildUploads {}", base, kKeyShown));
    request(fmt::format("Declare {} ({})", name, size), fmt::format("POST {}/v1/buildUploadFiles {}", base, kKeyShown));
    request("Send the file in parts to the addresses Apple gives", "PUT <part addresses from App Store Connect>");
    request("Finish the upload with the file's SHA-256",
            fmt::format("PATCH {}/v1/buildUploadFiles/<id> {}", base, kKeyShown));
    request("Wait until Apple has taken the file", fmt::format("GET {}/v1/buildUploads/<id> {}", base, kKeyShown));
  }
  // Both upload routes end in this check, which is why the API address is needed for altool too.
  request(fmt::format("Check that build {} is listed and processed (not listed yet is reported as \"uploaded, still "
                      "processing\", not as published)",
                      build),
          fmt::format("GET {}/v1/builds?filter[app]={}&filter[version]={} {}", base, apple_id, build, kKeyShown));

  const auto names = groups(variant_, input.config);
  if (!names.empty()) {
    request(fmt::format("Once processed, add the build to the TestFlight groups: {}", joined(names)),
            fmt::format("POST {}/v1/builds/<id>/relationships/betaGroups {}", base, kKeyShown));
    // An empty result means there are no notes to send, and the step is left out. The cut flag
    // adds a warning, so the person approving knows that testers will not see the full text.
    if (auto text = whats_new(input.notes)) {
      request("Write the release notes (shown below) as What to Test",
              fmt::format("POST {}/v1/betaBuildLocalizations {}", base, kKeyShown));
      if (text->cut)
        plan.notes.push_back(fmt::format(
            "The release notes are longer than the {} characters What to Test takes, so they are cut.", kWhatsNewLimit));
    } else {
      plan.notes.emplace_back("There are no release notes, so What to Test is left as it is.");
    }
    plan.notes.emplace_back("Portlark stops before the upload if a named group does not exist.");
  }
  plan.notes.emplace_back("After the upload, finish in App Store Connect:");
  // The group names are passed as in_groups because the plan describes the outcome when the steps
  // above succeed. With no names, a TestFlight plan gets the general advice on internal and
  // external testers.
  for (auto& s : manual_steps(variant_, input, std::nullopt, names, {})) plan.notes.push_back(std::move(s));

  plan.title = fmt::format("Upload {} {} to App Store Connect", input.product.name, input.version);
  plan.destination = input.config.label;
  plan.files = {common::p(file->path)};
  // Set for both routes and each variant, whether or not groups follow.
  plan.irreversible = true;
  return plan;
}

std::unique_ptr<Destination> make_app_store() { return std::make_unique<Apple>(Variant::app_store); }
std::unique_ptr<Destination> make_testflight() { return std::make_unique<Apple>(Variant::testflight); }
std::unique_ptr<Destination> make_mac_app_store() { return std::make_unique<Apple>(Variant::mac_app_store); }

SetupStep step(std::string text, std::optional<std::pair<std::string, std::string>> link) {
  return SetupStep{std::move(text), std::move(link)};
}

// An unknown kind gives an empty list and not an error. The steps follow their dependencies: the
// app record needs the Bundle ID, and the Apple ID number exists only once that record does.
std::vector<SetupStep> setup_steps(std::string_view kind) {
  if (kind != "app-store" && kind != "testflight" && kind != "mac-app-store") return {};
  auto link = [](std::string_view title, std::string_view address) {
    return std::optional<std::pair<std::string, std::string>>(std::pair{std::string(title), std::string(address)});
  };
  std::vector<SetupStep> out = {
      step("Join the Apple Developer Program (paid, yearly). A free Apple Account cannot upload builds.",
           link("Enroll", hosts::kAppleEnroll)),
      step(fmt::format("Register the Bundle ID (like {}): Certificates, Identifiers & Profiles, Identifiers, the + "
                       "button, App IDs. Put the same Bundle ID in the destination.",
                       kExampleBundleId),
           link("Identifiers", hosts::kAppleIdentifiers)),
      step("Create the app record: App Store Connect, Apps, the + button, New App, and choose that Bundle ID. The "
           "Account Holder, an Admin or an App Manager can do it.",
           link("App Store Connect", hosts::kAppStoreConnectApps)),
      step("Copy the app's Apple ID, a number: open the app, App Information, General Information, Apple ID. Put it "
           "in \"Apple ID of the app\"."),
  };
  // Added between the shared steps and the key step, so a Mac App Store user gets six steps and
  // the other two kinds get five.
  if (kind == "mac-app-store")
    out.push_back(step("Make the two Mac App Store certificates, Apple Distribution (or Mac App Distribution) and Mac "
                       "Installer Distribution (the Account Holder or an Admin can), then choose them in Settings, "
                       "Signing: the first as the signing identity, the second as the installer identity.",
                       link("Certificates", hosts::kAppleAddCertificate)));
  out.push_back(step("Add an App Store Connect Team key in Accounts (Users and Access, Integrations, Team Keys): Key "
                     "ID, Issuer ID and the .p8 file. The first time, the Account Holder clicks Request Access on that "
                     "page. An Individual key has no Issuer ID and cannot be used.",
                     link("Integrations", hosts::kAppStoreConnectKeys)));
  return out;
}

json::Value steps_value(const std::vector<SetupStep>& steps) {
  json::Array out;
  for (const SetupStep& s : steps) {
    // A step without a link still gets the "link" key, holding a default-constructed value, so
    // each object has the same two keys.
    json::Value link;
    if (s.link) link = json::Value::array({json::Value(s.link->first), json::Value(s.link->second)});
    out.push_back(common::object_in_order({{"text", json::Value(s.text)}, {"link", std::move(link)}}));
  }
  return json::Value(std::move(out));
}

std::string to_json(const std::vector<SetupStep>& steps) { return json::to_compact(steps_value(steps)); }

// ---- Rollback ----

const release::rollback::Recipe* Apple::rollback_recipe() const {
  static const release::rollback::Recipe testflight{
      .description = "{label}: expire the {current} build in App Store Connect (TestFlight, Builds) so testers get "
                     "{target}."};
  static const release::rollback::Recipe store{
      .description = "{label} cannot go back to an older version. Publish the code of {target} again as {next}."};
  return variant_ == Variant::testflight ? &testflight : &store;
}

}  // namespace pl::publish::apple
