/*
 * Describes PyPI and other Python indexes as a publish destination, and works out the upload
 * command, the index addresses and the plan shown for approval. Which uploader runs and whether
 * the stored token goes along are separate questions: sends_token answers the second from the
 * address and the account, and upload_cmd takes that answer into the first. plan settles name,
 * address, files, token and command in that order, then words its steps and notes from them. It
 * only lists the request to the index; files_on_pypi is what makes one.
 */
#include "pl/publish/kinds/pypi.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::pypi {

namespace {

// The whole host is compared, so a subdomain of either one counts as another index.
bool on_pypi(std::string_view host) { return host == hosts::kPypiHost || host == hosts::kPypiUploadHost; }

// The uploader setting says uv: the run then never falls back to twine.
bool uv_only(const model::DestinationConfig& config) { return common::opt(config, "uploader") == "uv"; }

// A set uploader decides alone, and anything but "uv" means twine. Unset, the answer depends on
// whether uv is found on this machine, so it can change when uv is installed or removed.
bool uv_chosen(const model::DestinationConfig& config) {
  if (auto uploader = common::opt(config, "uploader")) return *uploader == "uv";
  return tools::find(common::tool(config, "uv")).has_value();
}

// Another index gets no token unless the destination names an account: with
// none, twine can only ask its keyring, and the publish can only fail.
std::vector<Requirement> needs_of_settings(const model::DestinationConfig& config) {
  const auto address = common::opt(config, "repository_url");
  // No address means PyPI itself, which the default token covers.
  if (!address) return {};
  const std::string host = common::host_of(*address);
  if (on_pypi(host)) return {};
  // A malformed account is the account check's to say; a named one reads its own token.
  const auto profile = common::profile(config);
  // profile is a result around an optional: the first test catches a malformed account, the second
  // a named one. Only a well-formed setting with no account goes on.
  if (!profile || *profile) return {};
  // A password in the address is the uploader's own sign-in.
  if (const auto parts = http::url_parts(*address); parts && !parts->password.empty()) return {};
  return {Requirement::setting(
      "account",
      fmt::format("a PyPI token for {} (the default PyPI token goes only to PyPI: name an account for {} and store "
                  "its token under it)",
                  host, host),
      fmt::format("The account whose PyPI token is for {}", host))};
}

}  // namespace

DestinationInfo PyPi::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "PyPI";
  d.platforms = {model::Platform::package, model::Platform::cli};
  d.automation = Automation::full;
  d.ranks_versions = true;  // pip and cargo install the highest version
  // The order matters: requirements() changes this list by position, with the uploader at 0 and
  // the token at 1.
  d.requirements = {
      Requirement(RequirementKind::tool, "uv", "uv (or python3 with twine)", model::this_host() == model::Host::mac
                      ? std::string("brew install uv, or pip install twine")
                      : tools::hint_on("twine", "brew install twine") + ", or install uv"),
      Requirement(RequirementKind::secret, std::string(kTokenKey), "PyPI API token",
                  "Needed unless ~/.pypirc has one. Use the whole account scope for a first upload."),
      Requirement(RequirementKind::setting, "package", "Project name", "Read from pyproject.toml when empty"),
      Requirement(RequirementKind::setting, "repository_url", "Upload URL", "Only for TestPyPI or a private index"),
  };
  // Starts at 1 so that the uploader stays required.
  for (size_t i = 1; i < d.requirements.size(); ++i) d.requirements[i].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("uploader", "Upload with", "uv or twine. uv when it is installed, else twine."),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  // api_base is read by check_url, but it is neither offered as a setting above nor shareable.
  d.reads = {"api_base", "package", "repository_url", "uploader", "dir"};
  d.shareable = {"package", "repository_url", "uploader", "dir"};
  d.timeout_minutes = 20;
  d.services = {{"pypi", "PyPI"}};
  d.lives = {{std::string(kTokenKey), "PyPI", std::nullopt, std::string(hosts::kPypiWeb) + "/manage/account/token/", nullptr, 10, true}};
  d.programs = {{"uv", std::string(kTokenKey)}, {"twine", std::string(kTokenKey)}};
  d.sign_ins = {{"pypi", "twine", "PyPI sign in", "put your token in ~/.pypirc", std::string(kTokenKey), "", 10,
                 [](const logins::Probe& probe) { return logins::pypi(probe.home); }}};
  d.sign_in = "pypi";
  // The ~/.pypirc sign-in is twine's: uv chosen has none but a stored token.
  d.sign_in_for = [](const model::DestinationConfig& config) -> std::optional<std::string> {
    // Only the setting counts here, not a uv that happens to be installed: without a token
    // upload_cmd goes to twine even then, and twine can use the sign-in.
    if (uv_only(config)) return std::nullopt;
    return "pypi";
  };
  // The context, the endpoints and the profile are ignored; the answer is made from the account
  // name alone.
  d.key_checks.push_back({{std::string(kTokenKey)}, +[](Context& /*ctx*/, const keycheck::Endpoints& /*endpoints*/, std::string_view account,
                                    std::optional<std::string_view> /*profile*/) {
                            return keycheck::KeyCheck::saved_first_publish(account);
                          }});
  d.check_prefixes = {"pypi."};
  d.needs_of_settings = &needs_of_settings;
  return d;
}

std::vector<Requirement> PyPi::requirements(const model::DestinationConfig& config) const {
  auto list = info().requirements;
  // Without uv the upload runs as python3 -m twine, so the program to look for is python3.
  if (!uv_chosen(config)) list.front() = Requirement::tool("python3", "Python 3 with twine", "pip install twine");
  // uv chosen never reads ~/.pypirc, and the run refuses it without a token:
  // on PyPI the stored one is needed (elsewhere the account need says it).
  const auto address = common::opt(config, "repository_url");
  // Tests the setting and not uv_chosen: an installed uv with no uploader set still leaves twine
  // as the way without a token. An unset address counts as PyPI.
  if (uv_only(config) && (!address || on_pypi(common::host_of(*address)))) {
    list[1].optional = false;
    list[1].help = "uv does not read ~/.pypirc: store a token, or set the uploader to twine";
  }
  return list;
}

std::unique_ptr<Destination> make() { return std::make_unique<PyPi>(); }

// Finds where the index answers questions, given where it takes uploads: host/legacy/ gives host.
// An address of another shape gives nothing, and check_url then has no page to ask.
std::optional<std::string> index_base(std::string_view address) {
  // PyPI takes uploads on a different host from its website, so its base cannot be cut out of the
  // address.
  if (on_pypi(common::host_of(address))) return std::string(hosts::kPypiWeb);
  std::string_view upload = address;
  while (upload.ends_with('/')) upload.remove_suffix(1);
  // Warehouse and the indexes made like it answer beside the upload endpoint.
  if (upload.ends_with("/legacy")) return std::string(upload.substr(0, upload.size() - std::string_view("/legacy").size()));
  return std::nullopt;
}

std::string index_name(std::string_view address) {
  return on_pypi(common::host_of(address)) ? std::string("PyPI") : common::host_of(address);
}

// Without a known base the upload address itself is returned, so the caller gets a link either
// way.
std::string project_page(std::string_view address, std::string_view name, std::string_view version) {
  if (auto base = index_base(address)) return fmt::format("{}/project/{}/{}/", *base, name, version);
  return std::string(address);
}

// The test base comes first, then the base derived from the upload address. An empty optional
// means the index cannot be asked, which is no error: plan leaves the check out and adds a note.
Result<std::optional<std::string>> check_url(const PublishInput& input, std::string_view name) {
  std::string b;
  if (auto base = PL_TRY(common::test_base(input.config, "api_base"))) {
    b = std::move(*base);
  } else if (auto index = index_base(PL_TRY(upload_url(input)))) {
    b = std::move(*index);
  } else {
    return std::optional<std::string>();
  }
  while (b.ends_with('/')) b.pop_back();
  // For demo 1.2.0 the path is /pypi/demo/1.2.0/json. The slashes taken off above keep the join
  // from doubling one.
  return std::optional<std::string>(fmt::format("{}/pypi/{}/{}/json", b, name, input.version));
}

// The variable's name tells the uploaders apart, as upload_cmd sets UV_PUBLISH_TOKEN on its uv
// path only. Renaming it there without changing it here would give uv the twine sentence.
std::string unchecked_note(std::string_view address, const Upload& upload) {
  // Said as the command shown does it: twine passes over files the index has (--skip-existing), uv stops.
  if (upload.secret_variable == "UV_PUBLISH_TOKEN")
    return fmt::format("The index at {} is not checked first; uv stops if one of the files is already there.",
                       address);
  return fmt::format(
      "The index at {} is not checked first; twine passes over the files already there (--skip-existing) and "
      "uploads the rest.",
      address);
}

// Three answers to keep apart: an empty optional when the index does not hold the version, a list
// of file names when it does, and an error when it could not be found out.
Result<std::optional<std::vector<std::string>>> files_on_pypi(std::string_view address) {
  auto client = PL_TRY(common::http());
  http::Request request;
  request.url = std::string(address);
  auto answer = client.send(request);
  // The request carries no secret, so the redactor is an empty one.
  if (!answer) return std::unexpected(common::http_err(fmt::format("could not reach {}", address), request,
                                                       answer.error(), runner::Redactor()));
  // Has to come before the range test below, which would turn a version not published yet into an
  // error.
  if (answer->status == 404) return std::optional<std::vector<std::string>>();
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(msg(fmt::format("{} answered {}", address, answer->status)));
  // A good status does not mean the body arrived whole, so its failure is looked at separately.
  if (answer->body_failure || !answer->body)
    return std::unexpected(msg(fmt::format("{} sent an answer Portlark cannot read: {}", address,
                                           answer->body_failure ? answer->body_failure->text : "no body")));
  auto doc = json::parse_value(*answer->body);
  if (!doc)
    return std::unexpected(
        msg(fmt::format("{} sent an answer Portlark cannot read: {}", address, doc.error().display())));
  std::vector<std::string> names;
  // A missing "urls", or an entry without a file name, is passed over. The list can therefore be
  // empty although the version exists.
  if (const json::Value* urls = doc->find("urls"); urls && urls->as_array())
    for (const json::Value& file : *urls->as_array())
      if (const json::Value* name = file.find("filename"); name && name->as_string()) names.push_back(*name->as_string());
  return std::optional<std::vector<std::string>>(std::move(names));
}

// False means another index with no account named: the uploader's own sign-in is used there. A
// malformed account is an error, not a false.
Result<bool> sends_token(const model::DestinationConfig& config, std::string_view address) {
  const bool named = PL_TRY(common::profile(config)).has_value();
  const bool counts = named || on_pypi(common::host_of(address));
  if (!counts) return false;
  // twine and uv send the token themselves, out of the web client's reach.
  auto u = http::url_parts(address);
  // Loopback is let through because the token does not leave the machine.
  if (u && u->scheme == "http" && !http::is_loopback_host(u->host))
    return std::unexpected(msg(fmt::format(
        "{}: {} is plain http, so the stored PyPI token is not sent there. Use an https address (plain http only on "
        "this machine).",
        config.label, address)));
  return true;
}

// no_token always leads to twine, even with uv chosen, because uv does not read ~/.pypirc. The
// token's value is never part of the command; the result only names the variable that carries it.
Upload upload_cmd(const PublishInput& input, const std::vector<std::string>& files, bool no_token) {
  const auto& config = input.config;
  std::optional<std::string> address = common::opt(config, "repository_url");
  // With neither token nor address the option is left off, and twine's own configuration decides
  // where the files go.
  if (!address && !no_token) address = std::string(hosts::kPypiUpload);
  const std::string cwd = common::opt(config, "dir").value_or("");
  Upload u;
  if (!no_token && uv_chosen(config)) {
    // address holds a value here: no_token is false on this path, so the default above has filled
    // it in if it was unset.
    std::vector<std::string> args{"publish", "--publish-url", *address};
    args.insert(args.end(), files.begin(), files.end());
    u.command = common::cmd(common::tool(config, "uv"), std::move(args), cwd);
    u.secret_variable = "UV_PUBLISH_TOKEN";
    return u;
  }
  // --non-interactive makes twine fail instead of waiting for a prompt nobody can answer.
  // --skip-existing lets a publish that stopped halfway be run again.
  std::vector<std::string> args{"-m", "twine", "upload", "--non-interactive", "--skip-existing"};
  if (address) {
    args.emplace_back("--repository-url");
    args.push_back(*address);
  }
  args.insert(args.end(), files.begin(), files.end());
  u.command = common::cmd(common::tool(config, "python3"), std::move(args), cwd);
  // "__token__" is the user name PyPI expects beside an API token. Without a token it must stay
  // unset, or it would override the name in ~/.pypirc.
  if (!no_token) u.command.env["TWINE_USERNAME"] = "__token__";
  u.secret_variable = "TWINE_PASSWORD";
  return u;
}

Result<approvals::Plan> PyPi::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const std::string name = PL_TRY(package(input));
  const std::string address = PL_TRY(upload_url(input));
  const std::string host = common::host_of(address);
  const auto files = PL_TRY(dist_files(input, name));
  // A token bound for a plain http address ends the plan here, so such an upload is never put up
  // for approval.
  const bool token = PL_TRY(sends_token(input.config, address));
  const Upload upload = upload_cmd(input, files, !token);
  const std::string& v = input.version;

  approvals::Plan plan;
  // An own index is named by its host, in the title and in the check.
  const std::string index = index_name(address);
  plan.title = fmt::format("Publish {} {} to {}", name, v, index);
  plan.destination = input.config.label;
  // This step is there only when the index can be asked. The note further down recognises its
  // absence by a step count of one, so another step added to the plan would need that test
  // changed.
  if (auto url = PL_TRY(check_url(input, name))) {
    approvals::PlanStep check;
    check.description = fmt::format("Check whether {} {} is already on {}", name, v, index);
    check.request = "GET " + *url;
    plan.steps.push_back(std::move(check));
  }
  // With a token the shown command has its variable masked; without one there is nothing to mask.
  plan.steps.push_back(approvals::PlanStep{
      fmt::format("Upload {} to {}", text::count(files.size(), "file"), host),
      token ? common::masked(upload.command, {upload.secret_variable}) : upload.command, std::nullopt, std::nullopt});
  plan.files = files;

  if (token)
    plan.notes.push_back(common::goes_to("The PyPI token", host));
  else
    plan.notes.push_back(fmt::format(
        "The upload goes to {} with the uploader's own sign in: the stored PyPI token is not sent there. To use a "
        "stored one, name an account on the destination.",
        host));
  if (!on_pypi(host))
    plan.notes.push_back(fmt::format("{} is not PyPI ({}). Upload there only if you run or trust it.", host,
                                     hosts::kPypiUploadHost));
  if (plan.steps.size() == 1) plan.notes.push_back(unchecked_note(address, upload));
  // The version number is looked at before the channel, as pip judges by the number. 1.2.0b1 gets
  // the first note on any channel; 1.2.0 on beta gets the second, which suggests 1.2.0b1 or
  // 1.2.0rc1.
  if (is_prerelease(v))
    plan.notes.push_back(
        fmt::format("{} is a pre-release version: pip skips it unless people ask for pre-releases (pip install --pre).", v));
  else if (input.channel != model::Channel::stable)
    plan.notes.push_back(fmt::format(
        "PyPI has no beta channel: a version counts as a pre-release only when its number says so (like {0}b1 or "
        "{0}rc1). {0} goes out as an ordinary release that pip installs by default.",
        v));
  if (auto note = channel::note(input.channel, v)) plan.notes.push_back(*note);
  plan.notes.emplace_back(
      "PyPI never accepts the same file name twice, even after a delete. With no token in Accounts twine uses the "
      "login in ~/.pypirc.");
  plan.irreversible = true;
  return plan;
}

// ---- Rollback ----

namespace {

// The index a by-hand step names: the host of the destination's own upload
// address, PyPI's website for PyPI's upload endpoint.
std::string index_host(std::string_view address) {
  // Yanking is done on the website, so the upload host must not appear in the instruction.
  const std::string host = common::host_of(address);
  return on_pypi(host) ? std::string(hosts::kPypiHost) : host;
}

}  // namespace

const release::rollback::Recipe* PyPi::rollback_recipe() const {
  // Static, so the returned pointer stays valid after the call and each caller gets the same
  // recipe. The name "index-host" must match the placeholder in the description.
  static const release::rollback::Recipe recipe{
      .reads = {{.name = "index-host", .keys = {"repository_url"}, .otherwise = {hosts::kPypiHost},
                 .shape = &index_host}},
      .description = "{label}: yank {current} on {index-host} (your project, Releases, Options, Yank) so new installs "
                     "get {target}. Portlark cannot yank there itself."};
  return &recipe;
}

}  // namespace pl::publish::pypi
