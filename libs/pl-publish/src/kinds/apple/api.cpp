/*
 * Uploads a build through the App Store Connect API, follows its processing and prepares it for
 * TestFlight. The ids and operations from one step feed the next, so the order is create_upload,
 * create_file, send_parts and commit, after which wait_upload and land ask for the state. The JSON
 * requests share Asc::call, which signs a token, checks the status and masks secrets in errors,
 * while the file parts go straight to the addresses from the answer. The waiting loops have a
 * fixed number of checks, and running out of them is reported as not known yet, not as a failure.
 */
#include "pl/publish/kinds/apple_api.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstring>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/apple.hpp"

namespace pl::publish::apple {

namespace {

using json::Value;
using common::object_in_order;

Error message(std::string text) { return Error(error::Message{std::move(text)}); }
Error stopped() { return message("stopped"); }

// A missing value and one that is not a string both give an empty string, so callers can compare
// words without testing the shape of the answer first. Where absent and empty must differ, this is
// the wrong helper.
std::string string_at(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* at = v.at_path(path);
  return at && at->as_string() ? *at->as_string() : std::string();
}

// An id from an answer as one path segment: it can never add a part, a query
// or a fragment, nor name this path or the one above.
Result<std::string> segment(std::string_view id) {
  if (auto part = http::path_segment(id)) return *part;
  return std::unexpected(message("App Store Connect answered an id that cannot be one part of an address"));
}

// Builds the object by which one resource points at another: type "apps" and id "7" give
// {"data":{"type":"apps","id":"7"}}.
Value ref(std::string_view type, std::string_view id) {
  return object_in_order({{"data", object_in_order({{"type", Value(type)}, {"id", Value(id)}})}});
}

// A method the client can send with a body; a word that is no HTTP token is refused.
std::optional<http::Method> part_method(std::string_view word) {
  // The comparison is exact, so "put" in lower case gives nothing and send_parts ends with an
  // error.
  if (word == "PUT") return http::Method::put;
  if (word == "POST") return http::Method::post;
  if (word == "PATCH") return http::Method::patch;
  return std::nullopt;
}

// The headers of a part come from an answer, so they are tested before use. A name must be visible
// ASCII without a colon: "X-A" passes, "X A" does not, as a space is 0x20. A value must not hold
// CR, LF or NUL, since a line break could end the header and begin another.
bool header_safe(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

}  // namespace

// The request paths begin with a slash, so slashes at the end are cut: a base ending in "/api//"
// is left with "/api", and adding "/v1/builds" puts one slash between them.
std::string base_address(const std::optional<std::string>& api_base) {
  std::string base = api_base ? *api_base : http::base("app_store_connect");
  while (base.ends_with('/')) base.pop_back();
  return base;
}

Asc::Asc(std::string base, std::string key_id, std::string issuer, std::string key_p8, const jobs::JobCtx& job,
         std::chrono::nanoseconds poll, http::Client client)
    : base_(std::move(base)),
      key_id_(std::move(key_id)),
      issuer_(std::move(issuer)),
      key_p8_(std::move(key_p8)),
      poll_(poll),
      client_(std::move(client)),
      job_(job) {
  // Filled in at construction, so the key is known to the redactor before a first request can
  // fail. These lines read the members because the parameters were moved from above.
  redactor_.add(key_id_);
  redactor_.add(issuer_);
  for (auto& part : runner::secret_parts(key_p8_)) redactor_.add(std::move(part));
}

// Making the HTTP client can fail, which a constructor could not return as a Result. The key is
// not tried here; a bad one shows up when the first call signs its token.
Result<Asc> Asc::create(std::optional<std::string> api_base, std::string key_id, std::string issuer,
                        std::string key_p8, const jobs::JobCtx& job, std::chrono::nanoseconds poll) {
  auto client = PL_TRY(common::http());
  return Asc(base_address(api_base), std::move(key_id), std::move(issuer), std::move(key_p8), job, poll,
             std::move(client));
}

Status Asc::pause() const { return common::pause(job_, poll_); }

// Signed anew for each call, because a token ends 600 seconds after it is made and waiting for a
// build can take longer than that.
Result<std::string> Asc::token() const {
  const int64_t now = clock::unix_seconds();
  // A clock set before 1970 counts as 0, since casting -1 to an unsigned number would give a huge
  // time.
  auto jwt = keycheck::asc_jwt(key_id_, issuer_, key_p8_, now < 0 ? 0 : static_cast<uint64_t>(now));
  if (!jwt)
    return std::unexpected(
        message("The App Store Connect key is not a valid .p8 private key. Add the key again in Accounts."));
  return jwt;
}

Result<Value> Asc::call(http::Method method, std::string_view path, const Query& query,
                        const std::optional<Value>& body, std::string_view what) {
  http::Request request;
  request.method = method;
  request.url = base_ + std::string(path);
  const std::string token = PL_TRY(this->token());
  if (!query.empty()) {
    auto with = http::with_query(request.url, query);
    if (!with) return std::unexpected(message(fmt::format("{}: the address {} is not valid", what, request.url)));
    request.url = std::move(*with);
  }
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json::to_compact(*body);
  }
  request.carries_secret = true;
  // The job's token lets a cancel end a request that is under way. That case is told apart below,
  // so it reads as stopped and not as a network error.
  auto sent = client_.send(request, &job_.token());
  if (!sent) {
    if (sent.error().kind == http::Failure::Kind::cancelled) return std::unexpected(stopped());
    return std::unexpected(common::http_err(what, request, sent.error(), redactor_));
  }
  // An answer can begin well and then break off. This comes before the status check, so half a
  // body is never parsed as JSON.
  if (sent->body_failure) return std::unexpected(common::http_err(what, request, *sent->body_failure, redactor_));
  auto answer = PL_TRY(common::check_status(std::move(*sent), what, redactor_));
  const std::string_view text = answer.body ? text::trim_unicode(*answer.body) : std::string_view();
  // An answer without text is a success with an empty Value, so a caller that needs a field has to
  // test for it, as create_upload does with the id.
  if (text.empty()) return Value();
  auto parsed = json::parse_value(text);
  if (!parsed)
    return std::unexpected(message(fmt::format("{}: App Store Connect answered with something that is not JSON", what)));
  return std::move(*parsed);
}

// Finds each wanted group by name, ignoring ASCII case, and keeps the order asked for. One missing
// name fails the whole call and lists the names that exist. That message says nothing was
// uploaded, so this has to run before create_upload.
Result<std::vector<Group>> Asc::find_groups(std::string_view app_id, const std::vector<std::string>& names) {
  auto answer = PL_TRY(call(http::Method::get, "/v1/betaGroups", {{"filter[app]", std::string(app_id)}, {"limit", "200"}},
                            std::nullopt, "Reading the TestFlight groups"));
  std::vector<Group> all;
  if (const Value* data = answer.find("data"); data && data->as_array())
    for (const Value& item : *data->as_array()) {
      Group g;
      if (const Value* id = item.find("id"); id && id->as_string()) g.id = *id->as_string();
      g.name = string_at(item, {"attributes", "name"});
      if (const Value* all_builds = item.at_path({"attributes", "hasAccessToAllBuilds"}))
        g.all_builds = all_builds->as_bool().value_or(false);
      all.push_back(std::move(g));
    }
  std::vector<Group> matched;
  for (const std::string& name : names) {
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const Group& g) { return text::eq_ignore_ascii_case(g.name, name); });
    if (it == all.end()) {
      std::vector<std::string> listed;
      for (const Group& g : all) listed.push_back(g.name);
      return std::unexpected(message(fmt::format(
          "TestFlight has no group named \"{}\" for this app (groups: {}). Fix the \"groups\" setting or make the "
          "group in App Store Connect. Nothing was uploaded.",
          name, listed.empty() ? std::string("none") : fmt::format("{}", fmt::join(listed, ", ")))));
    }
    matched.push_back(*it);
  }
  return matched;
}

// Opens the upload record that the file is then attached to. Version is the short version string
// people see and build is the build number; platform has to be in the form asc_platform returns.
Result<std::string> Asc::create_upload(const PublishInput& input, std::string_view app_id, std::string_view version,
                                       std::string_view build, std::string_view platform) {
  const Value body = object_in_order(
      {{"data",
        object_in_order({{"type", Value("buildUploads")},
                         {"attributes", object_in_order({{"cfBundleShortVersionString", Value(version)},
                                                         {"cfBundleVersion", Value(build)},
                                                         {"platform", Value(platform)}})},
                         {"relationships", object_in_order({{"app", ref("apps", app_id)}})}})}});
  auto answer = call(http::Method::post, "/v1/buildUploads", {}, body, "Creating the build upload");
  if (!answer) {
    const std::string said = answer.error().display();
    // The status is looked for in the error's own wording, so this depends on check_status writing
    // it as "(409". Other failures are passed on unchanged.
    if (said.find("(409") == std::string::npos) return std::unexpected(answer.error());
    // A 409 can have several causes. One of these words in the lowered text makes it a duplicate
    // build, so "ALREADY used" matches "already"; a 409 without them is reported just as not
    // uploaded.
    const std::string lower = text::to_ascii_lower(said);
    for (std::string_view word : {"duplicate", "already", "redundant", "higher than the previously"})
      if (lower.find(word) != std::string::npos)
        return std::unexpected(message(fmt::format("{} Apple said: {}", duplicate_build(input).display(), said)));
    return std::unexpected(message(fmt::format("Not uploaded: {}", said)));
  }
  auto id = data_id(*answer);
  if (!id) return std::unexpected(message("Creating the build upload: no id in the answer"));
  return std::move(*id);
}

// Declares the file within the upload and returns its id, which commit needs, with the operations
// that tell send_parts which bytes go where. The operations are copied, since the answer they
// stand in ends with this function.
Result<std::pair<std::string, json::Array>> Asc::create_file(std::string_view upload_id, std::string_view file_name,
                                                             uint64_t size, std::string_view uti) {
  const Value body = object_in_order(
      {{"data", object_in_order({{"type", Value("buildUploadFiles")},
                                 {"attributes", object_in_order({{"fileName", Value(file_name)},
                                                                 {"fileSize", Value(size)},
                                                                 {"uti", Value(uti)},
                                                                 {"assetType", Value("ASSET")}})},
                                 {"relationships",
                                  object_in_order({{"buildUpload", ref("buildUploads", upload_id)}})}})}});
  auto answer = PL_TRY(call(http::Method::post, "/v1/buildUploadFiles", {}, body, "Declaring the build file"));
  auto id = data_id(answer);
  if (!id) return std::unexpected(message("Declaring the build file: no id in the answer"));
  const Value* ops = answer.at_path({"data", "attributes", "uploadOperations"});
  // An empty list must be an error: send_parts would loop zero times over it and report success
  // with nothing sent.
  if (!ops || !ops->as_array() || ops->as_array()->empty())
    return std::unexpected(message("Declaring the build file: App Store Connect gave no places to send the file to"));
  return std::pair{std::move(*id), *ops->as_array()};
}

// Sends the parts one at a time in the order listed, reading each into memory just before it goes
// out. The first part that cannot be sent ends the work with an error, so commit may follow only
// when this succeeds.
Status Asc::send_parts(const std::filesystem::path& file, const json::Array& operations) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected(message(fmt::format("cannot read {}: {}", common::p(file), std::strerror(errno))));
  const auto file_size = static_cast<uint64_t>(st.st_size);
  const size_t n = operations.size();
  for (size_t i = 0; i < n; ++i) {
    const Value& op = operations[i];
    const size_t number = i + 1;
    std::string method = "PUT";
    if (const Value* m = op.find("method"); m && m->as_string()) method = *m->as_string();
    const Value* url = op.find("url");
    if (!url || !url->as_string()) return std::unexpected(message("An upload operation has no address"));
    // A missing offset means the start of the file. A missing length is an error, because no
    // default would be right.
    uint64_t offset = 0;
    if (const Value* o = op.find("offset")) offset = o->as_u64().value_or(0);
    const Value* len = op.find("length");
    if (!len || !len->as_u64()) return std::unexpected(message("An upload operation has no length"));
    // The test below subtracts because offset plus length could overflow, and it compares the
    // offset first so the subtraction cannot wrap. In a file of 100 bytes, offset 90 and length 20
    // are refused, as 20 is more than the 10 bytes left.
    const uint64_t length = *len->as_u64();
    // The answer decides how much is read into memory: never past the file.
    if (offset > file_size || length > file_size - offset)
      return std::unexpected(message(fmt::format(
          "An upload operation asks for {} bytes from byte {}, but the file has {} bytes", length, offset, file_size)));

    // This request does not go through call, so it has no App Store Connect token, only the
    // headers the operation lists.
    http::Request request;
    request.body = PL_TRY(read_part(file, length, offset));
    auto verb = part_method(method);
    if (!verb) return std::unexpected(message(fmt::format("An upload operation has the method {}", method)));
    request.method = *verb;
    request.url = *url->as_string();
    // An entry that lacks a name or value, or fails header_safe, is left out and the part is still
    // sent.
    if (const Value* headers = op.find("requestHeaders"); headers && headers->as_array())
      for (const Value& h : *headers->as_array()) {
        const Value* name = h.find("name");
        const Value* value = h.find("value");
        if (name && name->as_string() && value && value->as_string() &&
            header_safe(*name->as_string(), *value->as_string()))
          request.headers.emplace_back(*name->as_string(), *value->as_string());
      }
    job_.info(fmt::format("Sending part {} of {} ({})", number, n, common::size(length)));

    // Holds the reason of the latest failed try and is empty after a 2xx, which is how the test
    // below the loop tells the outcome. Other statuses and network errors are tried again up to
    // part_tries times, while a cancel returns at once.
    std::string failure;
    for (int attempt = 1; attempt <= part_tries; ++attempt) {
      auto sent = client_.send(request, &job_.token());
      if (!sent && sent.error().kind == http::Failure::Kind::cancelled) return std::unexpected(stopped());
      if (sent && sent->status >= 200 && sent->status <= 299) {
        failure.clear();
        break;
      }
      failure = sent ? fmt::format("answered {}", http::status_text(sent->status))
                     : common::failure_text(request, sent.error());
      // There is no wait after the last try, as nothing follows it. A pause that fails ends the
      // upload too.
      if (attempt < part_tries) PL_TRY(pause());
    }
    if (!failure.empty())
      return std::unexpected(
          message(redactor_.apply(fmt::format("Sending part {} of {} failed: {}", number, n, failure))));
  }
  return {};
}

// Declares the file complete and gives its SHA-256 for comparison, so it belongs after a
// successful send_parts. The id is the one from create_file, not the upload's.
Status Asc::commit(std::string_view file_id, std::string_view sha256) {
  const Value body = object_in_order(
      {{"data",
        object_in_order(
            {{"type", Value("buildUploadFiles")},
             {"id", Value(file_id)},
             {"attributes",
              object_in_order({{"uploaded", Value(true)},
                               {"sourceFileChecksums",
                                object_in_order({{"file", object_in_order({{"hash", Value(sha256)},
                                                                           {"algorithm", Value("SHA_256")}})}})}})}})}});
  PL_TRY(call(http::Method::patch, "/v1/buildUploadFiles/" + PL_TRY(segment(file_id)), {}, body,
              "Finishing the build upload"));
  return {};
}

// Gives the build id once the upload is complete, an error when the build was refused or the job
// stopped, and an empty value when the outcome is not known. Empty is not a failure: land can
// still look for the build by its numbers.
Result<std::optional<std::string>> Asc::wait_upload(std::string_view upload_id) {
  for (unsigned check = 1; check <= upload_checks; ++check) {
    auto answer = call(http::Method::get, "/v1/buildUploads/" + PL_TRY(segment(upload_id)), {}, std::nullopt,
                       "Checking the build upload");
    if (!answer) {
      // A state that cannot be read says nothing about the upload itself, so it gives the empty
      // result. A cancel also makes the request fail and has to be told apart first.
      if (job_.token().is_cancelled()) return std::unexpected(stopped());
      job_.info(fmt::format("Could not read the build upload state: {}", answer.error().display()));
      return std::optional<std::string>();
    }
    const std::string state = string_at(*answer, {"data", "attributes", "state", "state"});
    job_.info(fmt::format("Build upload: {}", state));
    if (state == "FAILED") {
      std::vector<std::string> reasons;
      if (const Value* errors = answer->at_path({"data", "attributes", "state", "errors"}); errors && errors->as_array())
        for (const Value& e : *errors->as_array()) {
          const std::string code = string_at(e, {"code"});
          const std::string description = string_at(e, {"description"});
          // Either half may be empty, which would leave the joining space at one end, so the
          // result is trimmed.
          reasons.emplace_back(text::trim_unicode(code + " " + description));
        }
      const std::string why =
          reasons.empty() ? std::string("App Store Connect gave no reason") : fmt::format("{}", fmt::join(reasons, "; "));
      return std::unexpected(message(redactor_.apply(fmt::format("App Store Connect refused the build: {}", why))));
    }
    if (state == "COMPLETE") {
      // A complete upload whose answer names no build gives the empty result as well, not an
      // error.
      const Value* id = answer->at_path({"data", "relationships", "build", "data", "id"});
      if (id && id->as_string()) return std::optional<std::string>(*id->as_string());
      return std::optional<std::string>();
    }
    // Pauses only between checks: three checks would wait twice. The loop in land works the same
    // way.
    if (check < upload_checks) PL_TRY(pause());
  }
  return std::optional<std::string>();
}

// The filter named version takes the build number, while the version people see goes into the
// preReleaseVersion filter; swapped, they would look for another build. The platform is part of
// the search because the same numbers can exist for more than one.
Result<Value> Asc::find_build(std::string_view app_id, std::string_view version, std::string_view build,
                              std::string_view platform) {
  return call(http::Method::get, "/v1/builds",
              {{"filter[app]", std::string(app_id)},
               {"filter[version]", std::string(build)},
               {"filter[preReleaseVersion.version]", std::string(version)},
               {"filter[preReleaseVersion.platform]", std::string(platform)},
               {"limit", "5"}},
              std::nullopt, "Looking for the build");
}

// Asks until the build is VALID, is marked INVALID or FAILED, or the checks run out; any other
// state means waiting on. NotYet carries the last id seen, even when a later request fails, and no
// id when the build was never listed.
Result<Landing> Asc::land(std::string_view app_id, std::string_view version, std::string_view build,
                          std::string_view platform) {
  std::string last_state = "not listed yet";
  std::optional<std::string> last_id;
  for (unsigned search = 1; search <= build_checks; ++search) {
    auto answer = find_build(app_id, version, build, platform);
    if (!answer) {
      if (job_.token().is_cancelled()) return std::unexpected(stopped());
      return Landing{Landing::NotYet{
          fmt::format("could not ask App Store Connect about the build ({})", answer.error().display()), last_id}};
    }
    const Value* data = answer->find("data");
    // Null when data is missing, is not an array or is empty. Each of these counts as not listed
    // yet, which is a reason to wait and not an error.
    const Value* first = data && data->as_array() && !data->as_array()->empty() ? &data->as_array()->front() : nullptr;
    if (!first) {
      job_.info(fmt::format("Build {} is not listed yet", build));
    } else {
      const std::string id = string_at(*first, {"id"});
      const std::string state = string_at(*first, {"attributes", "processingState"});
      job_.info(fmt::format("Build {}: {}", build, state));
      if (state == "VALID") return Landing{Landing::Ready{id}};
      // Final states: more checks would not help, so this is an error at once, unlike a build that
      // is still being processed.
      if (state == "INVALID" || state == "FAILED")
        return std::unexpected(message(fmt::format(
            "Apple processed build {} of {} and marked it {}. App Store Connect, the app, TestFlight shows why, and "
            "Apple usually emails the reason. Fix it, raise the build number and upload again.",
            build, version, state)));
      last_id = id;
      last_state = state;
    }
    if (search < build_checks) PL_TRY(pause());
  }
  return Landing{Landing::NotYet{fmt::format("App Store Connect still shows it as {}", last_state), last_id}};
}

// Links the build to all the groups in one request, by the ids that find_groups filled in and not
// by their names.
Status Asc::add_to_groups(std::string_view build_id, const std::vector<Group>& groups) {
  json::Array data;
  for (const Group& g : groups) data.push_back(object_in_order({{"type", Value("betaGroups")}, {"id", Value(g.id)}}));
  PL_TRY(call(http::Method::post, "/v1/builds/" + PL_TRY(segment(build_id)) + "/relationships/betaGroups", {},
              object_in_order({{"data", Value(std::move(data))}}), "Adding the build to the groups"));
  return {};
}

// Writes the en-US text and leaves other languages as they are. The lookup comes first because it
// decides the request: an entry that exists is patched by its id, otherwise a new one is posted
// with the locale and a link to the build.
Status Asc::set_whats_new(std::string_view build_id, std::string_view text) {
  auto answer = PL_TRY(call(http::Method::get, "/v1/builds/" + PL_TRY(segment(build_id)) + "/betaBuildLocalizations",
                            {{"limit", "50"}}, std::nullopt, "Reading What to Test"));
  std::optional<std::string> found;
  if (const Value* data = answer.find("data"); data && data->as_array())
    for (const Value& item : *data->as_array())
      if (text::eq_ignore_ascii_case(string_at(item, {"attributes", "locale"}), "en-US")) {
        found = string_at(item, {"id"});
        break;
      }
  if (found) {
    const Value body = object_in_order(
        {{"data", object_in_order({{"type", Value("betaBuildLocalizations")},
                                   {"id", Value(*found)},
                                   {"attributes", object_in_order({{"whatsNew", Value(text)}})}})}});
    PL_TRY(call(http::Method::patch, "/v1/betaBuildLocalizations/" + PL_TRY(segment(*found)), {}, body, "Writing What to Test"));
    return {};
  }
  const Value body = object_in_order(
      {{"data", object_in_order({{"type", Value("betaBuildLocalizations")},
                                 {"attributes", object_in_order({{"locale", Value("en-US")}, {"whatsNew", Value(text)}})},
                                 {"relationships", object_in_order({{"build", ref("builds", build_id)}})}})}});
  PL_TRY(call(http::Method::post, "/v1/betaBuildLocalizations", {}, body, "Writing What to Test"));
  return {};
}

// Returns exactly the length asked for or an error, never a shorter string. The whole part is
// allocated up front, so the caller must first hold the range against the file size, as send_parts
// does.
Result<std::string> read_part(const std::filesystem::path& file, uint64_t length, uint64_t offset) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(message(fmt::format("cannot read {}: {}", common::p(file), why)));
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string bytes(length, '\0');
  uint64_t done = 0;
  // One pread may bring fewer bytes than asked, so the loop goes on from done: if 4 of 10 bytes
  // came, the next round asks for 6 at offset plus 4.
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    // A signal broke in before any data came, so the same read is simply asked again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken before close, which may change errno. A count of zero is the end of the
      // file, which can happen when it shrinks after send_parts measured it.
      const std::string why = n < 0 ? std::strerror(errno) : std::string("the file ends before the part does");
      ::close(fd);
      return fail(why);
    }
    done += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return bytes;
}

// Trims and lowers the word first, so " macOS " and "osx" both give MAC_OS. An unknown word is an
// error and not a guess, since the result goes into the upload record and the build search.
Result<std::string> asc_platform(std::string_view word) {
  const std::string w = text::to_ascii_lower(text::trim_unicode(word));
  if (w == "ios") return std::string("IOS");
  if (w == "macos" || w == "osx") return std::string("MAC_OS");
  if (w == "tvos" || w == "appletvos") return std::string("TV_OS");
  if (w == "xros" || w == "visionos") return std::string("VISION_OS");
  return std::unexpected(message(fmt::format(
      "The platform \"{}\" is not one App Store Connect takes. Use ios, macos, appletvos or visionos.", w)));
}

std::optional<std::string> data_id(const json::Value& answer) {
  const Value* id = answer.at_path({"data", "id"});
  if (id && id->as_string()) return *id->as_string();
  return std::nullopt;
}

// Counts characters and not bytes, so the cut never falls inside a multibyte one. The flag is true
// only when the text was cut: notes of exactly the limit are kept whole with false. Blank notes
// give nothing, so a caller can tell there is no text to write.
std::optional<WhatsNew> whats_new(std::string_view notes) {
  const std::string_view trimmed = text::trim_unicode(notes);
  if (trimmed.empty()) return std::nullopt;
  if (text::char_count(trimmed) <= kWhatsNewLimit) return WhatsNew{std::string(trimmed), false};
  return WhatsNew{std::string(text::first_chars(trimmed, kWhatsNewLimit)), true};
}

}  // namespace pl::publish::apple
