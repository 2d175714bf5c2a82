/*
 * Uploads a release to a Python package index with twine or uv, sending only the files the index
 * lacks. It settles name, address and token first, then asks the index what it already has, and
 * only then runs the uploader. A repeated run therefore completes a partial upload, or ends early
 * as already published. When the uploader fails, its output is searched for known phrases to put a
 * readable reason in front.
 */
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/pypi.hpp"

namespace pl::publish::pypi {

namespace {

// The phrases must be written in lower case, because the text searched has been lowered.
bool says(std::string_view lower, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (lower.find(p) != std::string_view::npos) return true;
  return false;
}

// Portlark's own sentence for what the uploader's lines mean, said before them.
std::optional<std::string> failure_sentence(const PublishInput& input, std::string_view address, bool token_sent,
                                            const common::Output& out) {
  // Both streams are searched, as the telling line may be in either; the newline keeps a phrase
  // from forming across the join.
  const std::string lower = text::to_ascii_lower(out.out + "\n" + out.err);
  const std::string host = common::host_of(address);
  const std::string& label = input.config.label;
  // twine without a password asks its keyring and, with no terminal to ask
  // the person, ends in a traceback and "Credential not found".
  if (says(lower, {"credential not found", "noninteractive", "error getting username from keyring",
                   "error getting password from keyring", "keyringlocked"})) {
    // Held back only from another index with no account named; on PyPI none was stored.
    if (!token_sent && index_name(address) != "PyPI")
      return fmt::format("{}: twine had no token for {}: the stored PyPI token goes only to PyPI, so none was sent "
                         "there, and twine's keyring held none. Name an account for {} on the destination (the "
                         "setting account) and store its token: portlark accounts set pypi:token --account NAME.",
                         label, host, host);
    if (!token_sent)
      return fmt::format("{}: twine had no token for {}: none is stored in Accounts and neither ~/.pypirc nor "
                         "twine's keyring held one. Store one: portlark accounts set pypi:token.",
                         label, host);
    return fmt::format("{}: twine had no token for {}. Store one: portlark accounts set pypi:token.", label, host);
  }
  if (says(lower, {"403 forbidden", "403 client error", "invalid or non-existent authentication"}))
    return fmt::format("{}: {} refused the credentials (403). Check that the token is for {} and may upload this "
                       "project, then store a new one in Accounts.",
                       label, host, host);
  // No known cause: the failure is then reported without a sentence of its own.
  return std::nullopt;
}

}  // namespace

// Steps that can refuse without the network come first, and the upload comes last, so an early
// return leaves the index as it was.
Result<PublishResult> PyPi::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  PL_TRY(common::check_paths(input));
  const std::string name = PL_TRY(package(input));
  const std::string address = PL_TRY(upload_url(input));
  PublishResult result;
  // The index that receives the upload, which need not be PyPI.
  result.url = project_page(address, name, input.version);
  const std::string index = index_name(address);
  result.remote_id = fmt::format("{}=={}", name, input.version);

  // Stays empty when this address may not receive the token or when none is stored. The uploader
  // is then told to find a login itself.
  std::optional<std::string> token;
  if (PL_TRY(sends_token(input.config, address)))
    token = PL_TRY(common::login_secret_for(secrets, input.config, kTokenKey));
  if (!token && common::opt(input.config, "uploader") == "uv")
    return std::unexpected(
        msg("uv does not read ~/.pypirc: add a PyPI token in Accounts, or set the uploader to twine"));

  // Unset means the index gave no answer to go by; an empty list means it answered and named no
  // file. The two are treated differently below.
  std::optional<std::vector<std::string>> on_index;
  if (const auto check = PL_TRY(check_url(input, name))) {
    job.info("GET " + *check);
    on_index = PL_TRY(files_on_pypi(*check));
  } else {
    // Called with no files, only to word the note; nothing is run here.
    job.info(unchecked_note(address, upload_cmd(input, {}, !token)));
  }

  // The error is kept instead of returned, because missing local files do not matter if the index
  // already lists files for this version.
  auto local = dist_files(input, name);
  std::vector<std::string> files;
  if (local) {
    files = std::move(*local);
  } else if (!on_index || on_index->empty()) {
    // An index that knows the version but lists no file proves nothing was
    // uploaded, so no local file is a failure then too.
    return std::unexpected(std::move(local.error()));
  }

  if (on_index) {
    // Compares base names, since the local entries are paths and the index lists plain file names.
    // With a wheel and an archive built and the wheel already there, only the archive stays.
    std::erase_if(files, [&](const std::string& path) {
      return std::find(on_index->begin(), on_index->end(), common::file_name(path)) != on_index->end();
    });
    // Also reached when nothing was found locally but the index lists files for the version.
    if (files.empty()) {
      job.info(fmt::format("{} {} is already on {}.", name, input.version, index));
      result.already_published = true;
      return result;
    }
    job.info(fmt::format("{} {} is on {} without {} of the files; uploading them.", name, input.version, index,
                         files.size()));
  }

  // Must come after the filtering above, because the command names the files to send.
  const Upload upload = upload_cmd(input, files, !token);
  common::Env env;
  // The token travels in the environment under the variable the upload names. upload_cmd is told
  // only whether there is one, so its value cannot end up in the command line.
  if (token) env.emplace_back(upload.secret_variable, *token);
  const common::Output out = PL_TRY(common::exec(job, upload.command, input.product.root, std::move(env), {}));
  // A failed run is turned into an error here; past this point the upload counts as done.
  if (auto failed = common::exec_fail(upload.command, out, failure_sentence(input, address, token.has_value(), out)))
    return std::unexpected(std::move(*failed));
  return result;
}

}  // namespace pl::publish::pypi
