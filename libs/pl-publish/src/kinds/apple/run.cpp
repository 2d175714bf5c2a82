// An approved publish to App Store Connect: the upload (API or altool), the
// wait for processing, What to Test and the TestFlight groups.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/apple_api.hpp"

namespace pl::publish::apple {

namespace {

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Case matters here; callers that want to ignore case lowercase the text first, as altool_failure
// does.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The lines of a text, each trimmed, blank ones dropped.
std::vector<std::string_view> filled_lines(std::string_view text) {
  // The views point into the caller's text, so that text must outlive the result. For "a\n\n b"
  // the loop reads "a", drops the empty second line and trims the third to "b".
  std::vector<std::string_view> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text::trim_unicode(text.substr(start, end - start));
    if (!line.empty()) out.push_back(line);
    // Steps over the newline. After a last line without one, this lands one past the size, which
    // ends the loop.
    start = end + 1;
  }
  return out;
}

// The newline between the streams keeps the last line of stdout from running into the first line
// of stderr. altool_failure looks at how lines begin, so a merged line could hide an error.
std::string output_text(const common::Output& out) { return out.out + "\n" + out.err; }

// The key reaches altool only as a file in a private folder named after the Key ID.
Result<std::optional<std::string>> upload_with_altool(Variant variant, const PublishInput& input,
                                                      const model::Artifact& file, const std::string& key_id,
                                                      const std::string& issuer, const std::string& key,
                                                      jobs::JobCtx& job) {
  // The Key ID becomes part of a file name below. A slash would point the path into another folder
  // and a NUL would cut the name short in system calls, so both are refused before any file is
  // written.
  if (key_id.find('/') != std::string::npos || key_id.find('\0') != std::string::npos)
    return std::unexpected(msg(fmt::format(
        "The App Store Connect Key ID \"{}\" cannot name a key file. Add the key again in Accounts.", key_id)));
  auto command = PL_TRY(Apple::upload_cmd(variant, input, file.path, key_id, issuer));
  common::Output out;
  {
    auto dir = PL_TRY(common::SecretDir::create());
    PL_TRY(dir.write(fmt::format("AuthKey_{}.p8", key_id), key));
    command.env["API_PRIVATE_KEYS_DIR"] = common::p(dir.path());
    out = PL_TRY(common::exec(job, command, input.product.root, {}, {key_id, issuer, key}));
  }  // the folder and the key go before the wait for processing
  // The exit code is judged first. No reason is passed, so upload_error builds its text from the
  // command's own failure.
  if (out.code != 0) return std::unexpected(upload_error(input, command, out, std::nullopt));
  // Exit code 0 is not enough: the output must also contain a success line and no error line,
  // otherwise the reason found there becomes the error.
  if (auto reason = altool_failure(output_text(out))) return std::unexpected(upload_error(input, command, out, reason));
  // An output without a recognizable id gives an empty optional, not an error, because the upload
  // itself has succeeded by now.
  return delivery_id(output_text(out));
}

Result<std::optional<std::string>> upload_with_api(Asc& asc, const PublishInput& input, const model::Artifact& file,
                                                   const std::string& apple_id, const std::string& build,
                                                   const std::string& platform, jobs::JobCtx& job) {
  // The hash and the size are taken before create_upload, so a file that cannot be read fails
  // before an upload is opened at App Store Connect.
  const std::string sha = PL_TRY(common::sha256_of(file));
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0)
    return std::unexpected(msg(fmt::format("cannot read {}: {}", common::p(file.path), std::strerror(errno))));
  const std::string uti = file.path.extension() == ".pkg" ? "com.apple.pkg" : "com.apple.ipa";
  // Each call feeds the next: the upload id opens a file entry, the entry gives the file id and
  // the send operations, and the commit closes that file with its hash. The final wait goes by the
  // upload id, not the file id.
  const std::string upload = PL_TRY(asc.create_upload(input, apple_id, input.version, build, platform));
  auto [file_id, operations] =
      PL_TRY(asc.create_file(upload, common::file_name(file.path), static_cast<uint64_t>(st.st_size), uti));
  PL_TRY(asc.send_parts(file.path, operations));
  PL_TRY(asc.commit(file_id, sha));
  job.info("The file is uploaded; waiting for Apple to take it.");
  return asc.wait_upload(upload);
}

}  // namespace

// Runs in three stages: settings, keys and groups are resolved first, then the file goes up by one
// of two routes, then the build is looked up and handed to testers. Errors up to and including the
// lookup fail the publish; later ones become manual steps, unless the job was cancelled.
Result<PublishResult> Apple::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  const auto& config = input.config;
  const model::Artifact* file = PL_TRY(build_file(variant_, input));
  const bool altool = PL_TRY(uploader(config));
  const std::string apple_id = PL_TRY(common::req(config, "apple_id", kAppleIdLabel));
  const std::string key_id(text::trim_unicode(PL_TRY(common::secret_for(secrets, config, "asc:key_id"))));
  const std::string issuer(text::trim_unicode(PL_TRY(common::secret_for(secrets, config, "asc:issuer"))));
  const std::string key = PL_TRY(common::secret_for(secrets, config, "asc:key_p8"));
  const std::string build = build_number(input);
  const std::string platform = PL_TRY(asc_platform(platform_type(variant_, input, file->path.extension() == ".pkg" ? "pkg" : "")));
  auto base = PL_TRY(common::test_base(config, "api_base"));
  Asc asc = PL_TRY(Asc::create(std::move(base), key_id, issuer, key, job, common::poll_delay(config, 10)));
  // A key that cannot sign stops the publish before anything is sent.
  PL_TRY(asc.token());

  const auto names = groups(variant_, config);
  std::vector<Group> matched;
  // The groups are looked up before the upload, so a failed lookup stops the publish while nothing
  // has been sent.
  if (!names.empty()) matched = PL_TRY(asc.find_groups(apple_id, names));

  PublishResult result;
  result.url = fmt::format("{}/apps/{}/distribution", hosts::kAppStoreConnectSite, apple_id);
  // Just one route runs. Its id is kept as a fallback for the case where the build cannot be
  // confirmed yet.
  const std::optional<std::string> fallback =
      altool ? PL_TRY(upload_with_altool(variant_, input, *file, key_id, issuer, key, job))
             : PL_TRY(upload_with_api(asc, input, *file, apple_id, build, platform, job));

  // Both routes meet here: whichever one sent the file, the build is found again by app, version,
  // build number and platform.
  const Landing landing = PL_TRY(asc.land(apple_id, input.version, build, platform));
  // Not confirmed yet still counts as success, since the file is uploaded. There is no ready build
  // to attach notes or groups to, so those steps are skipped and the note goes into the manual
  // steps.
  if (const auto* not_yet = std::get_if<Landing::NotYet>(&landing.v)) {
    job.info(fmt::format("Uploaded; not confirmed yet: {}", not_yet->note));
    result.processing = true;
    result.manual_steps = manual_steps(variant_, input, not_yet->note, {}, {});
    // An id from the lookup wins over the uploader's id, which may itself be empty.
    result.remote_id = not_yet->id ? not_yet->id : fallback;
    return result;
  }
  const std::string build_id = std::get<Landing::Ready>(landing.v).id;
  std::vector<std::string> in_groups;
  std::vector<std::string> extra;
  // Without matched groups, What to Test is not written either.
  if (!matched.empty()) {
    if (auto text = whats_new(input.notes)) {
      job.info("Writing What to Test.");
      // The build is already up, so a failure here must not fail the publish; it turns into an
      // instruction to paste the notes by hand. A cancelled job is the exception and returns the
      // error.
      if (auto written = asc.set_whats_new(build_id, text->text); !written) {
        if (job.token().is_cancelled()) return std::unexpected(written.error());
        job.info(fmt::format("Could not write What to Test: {}", written.error().display()));
        extra.push_back(fmt::format("Paste the release notes into What to Test of build {} by hand: {}", build,
                                    written.error().display()));
      }
    }
    // Groups that receive all builds need no request and count as done. With "Staff" set to all
    // builds and "Beta" not, "Staff" goes straight to in_groups and "Beta" alone is sent to
    // add_to_groups.
    std::vector<Group> rest;
    for (const Group& g : matched) {
      if (!g.all_builds) {
        rest.push_back(g);
        continue;
      }
      job.info(fmt::format("{} gets every build already.", g.name));
      in_groups.push_back(g.name);
    }
    if (!rest.empty()) {
      std::vector<std::string> rest_names;
      for (const Group& g : rest) rest_names.push_back(g.name);
      // One call covers the remaining groups, so a failure gives a single manual step that names
      // all of them.
      if (auto added = asc.add_to_groups(build_id, rest); added) {
        for (const std::string& n : rest_names) {
          job.info(fmt::format("Added to {}.", n));
          in_groups.push_back(n);
        }
      } else {
        if (job.token().is_cancelled()) return std::unexpected(added.error());
        job.info(fmt::format("Could not add the build to {}: {}", joined(rest_names), added.error().display()));
        extra.push_back(fmt::format("Add build {} to the {} {} by hand: {}", build,
                                    rest_names.size() == 1 ? "group" : "groups", joined(rest_names),
                                    added.error().display()));
      }
    }
  }
  result.processing = false;
  result.remote_id = build_id;
  result.manual_steps = manual_steps(variant_, input, std::nullopt, in_groups, extra);
  return result;
}

// Returns the reason the upload counts as failed, or nothing when it succeeded. Errors are
// searched through the whole output first, so an error line wins even if a success line stands
// above it. Output with neither, including empty output, is a failure.
std::optional<std::string> altool_failure(std::string_view output) {
  const auto lines = filled_lines(output);
  for (std::string_view line : lines) {
    const std::string lower = text::to_ascii_lower(line);
    // "error" must start the line, because the success message "No errors uploading" contains that
    // word too.
    if (lower.starts_with("error") || lower.starts_with("*** error") || contains(lower, "upload failed"))
      return std::string(line);
  }
  for (std::string_view line : lines) {
    const std::string lower = text::to_ascii_lower(line);
    if (contains(lower, "no errors uploading") || contains(lower, "upload succeeded")) return std::nullopt;
  }
  return std::string(
      "altool did not say the upload succeeded (no \"No errors uploading\" or \"UPLOAD SUCCEEDED\" line)");
}

Error duplicate_build(const PublishInput& input) {
  return msg(fmt::format("Not uploaded: App Store Connect already has build {} of version {}. Raise the build number "
                         "(the \"build_number\" setting; every upload needs a new one) and publish again.",
                         build_number(input), input.version));
}

// Picks the most helpful message: known causes first, then the command's own failure, and last the
// reason with the end of the output. The known causes come first because they apply whether or not
// a reason was given.
Error upload_error(const PublishInput& input, const model::CommandSpec& command, const common::Output& output,
                   const std::optional<std::string>& reason) {
  const std::string all = output_text(output);
  if (contains(all, "unable to find utility"))
    return msg(
        "App Store uploads with altool need full Xcode. Install Xcode, run `sudo xcode-select -s "
        "/Applications/Xcode.app`, or leave the \"uploader\" setting empty to upload through the App Store Connect API "
        "(no Xcode needed).");
  if (contains(all, "Redundant Binary Upload") || contains(all, "has already been used") || contains(all, "DUPLICATE"))
    return duplicate_build(input);
  if (!reason) {
    // Without a reason the exit code was the sign of failure; the plain text is used when
    // exec_fail has nothing to report.
    if (auto failed = common::exec_fail(command, output)) return std::move(*failed);
    return msg("The upload failed");
  }
  auto lines = filled_lines(all);
  // Keeps the last 12 filled lines: of 30 lines, the 19th to the 30th remain. The views point into
  // "all", which must stay alive until the tail is built.
  if (lines.size() > 12) lines.erase(lines.begin(), lines.end() - 12);
  std::string tail;
  for (std::string_view l : lines) {
    if (!tail.empty()) tail += '\n';
    tail += l;
  }
  // The redactor runs over the finished message, because the reason is a raw output line just like
  // the tail.
  return msg(output.redactor.apply(fmt::format("The upload failed: {}. altool said:\n{}", *reason, tail)));
}

// Finds the first UUID shaped word at or after a word containing "Delivery" or "delivery". A UUID
// is 36 characters with four dashes (8-4-4-4-12); one that appears earlier is ignored.
std::optional<std::string> delivery_id(std::string_view output) {
  bool after = false;
  size_t i = 0;
  // Quotes and commas split words too, so an id is found in JSON as well as in plain text. The
  // range from tab to carriage return covers the line breaks.
  auto separator = [](char c) { return c == '"' || c == ',' || c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < output.size()) {
    while (i < output.size() && separator(output[i])) ++i;
    const size_t start = i;
    while (i < output.size() && !separator(output[i])) ++i;
    const std::string_view token = output.substr(start, i - start);
    if (token.empty()) continue;
    if (!after && (contains(token, "Delivery") || contains(token, "delivery"))) after = true;
    if (after && token.size() == 36 && std::count(token.begin(), token.end(), '-') == 4) return std::string(token);
  }
  return std::nullopt;
}

}  // namespace pl::publish::apple
