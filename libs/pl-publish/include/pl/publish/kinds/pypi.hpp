#pragma once
// The PyPI kind: the project's name and upload address (checked against what
// the project and ~/.pypirc say), the wheels and source archives that go,
// versions written the Python way, the index check, the uploader's command,
// the plan and the run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::pypi {

inline constexpr std::string_view kKind = "pypi";
inline constexpr std::string_view kDocsUrl =
    "https://packaging.python.org/en/latest/guides/distributing-packages-using-setuptools/"
    "#uploading-your-project-to-pypi";
inline constexpr std::string_view kTokenKey = "pypi:token";

// The "package" setting, else [project] name of pyproject.toml.
Result<std::string> package(const PublishInput& input);
// The "repository_url" setting, else PyPI's upload endpoint; refused when the
// project (private classifiers, [tool.uv] publish-url) or the [pypi]
// repository of ~/.pypirc under `home` says otherwise.
Result<std::string> upload_url(const PublishInput& input);
Result<std::string> upload_url(const PublishInput& input, const std::optional<std::filesystem::path>& home);
// The approved wheels and source archives, else those in dist/ named for
// this project and version, in byte order.
Result<std::vector<std::string>> dist_files(const PublishInput& input, std::string_view name);
// "v1.2.0-beta.2" is "1.2.0b2"; a version without a known pre-release word stays.
std::string pep440(std::string_view version);
bool is_prerelease(std::string_view version);

// The web address of the index an upload address belongs to: PyPI's for its
// upload endpoint, the same base for another ".../legacy/" address (TestPyPI,
// Warehouse-like indexes); none for an index of another kind.
std::optional<std::string> index_base(std::string_view address);
// "PyPI" for PyPI's hosts, else the upload address's host, for the job's lines.
std::string index_name(std::string_view address);
// Where a release uploaded to `address` is shown: "{base}/project/{name}/{version}/"
// on its index, or the upload address itself for an index of another kind.
std::string project_page(std::string_view address, std::string_view name, std::string_view version);

// "{base}/pypi/{name}/{version}/json" on the index the upload goes to: PyPI
// for PyPI's upload endpoint, the same base for another ".../legacy/" upload
// address, the test setting "api_base" when set; nothing for an index whose
// JSON address is unknown, which is then not asked.
Result<std::optional<std::string>> check_url(const PublishInput& input, std::string_view name);
// The file names the index holds for the version; none when it does not
// know the version.
Result<std::optional<std::vector<std::string>>> files_on_pypi(std::string_view address);

// Whether the upload hands over a stored token: always on PyPI, elsewhere
// only when the destination names an account. Never over plain http to
// another machine.
Result<bool> sends_token(const model::DestinationConfig& config, std::string_view address);

struct Upload {
  model::CommandSpec command;
  std::string secret_variable;  // "UV_PUBLISH_TOKEN" or "TWINE_PASSWORD"
};
Upload upload_cmd(const PublishInput& input, const std::vector<std::string>& files, bool no_token);
// The plan's note when the index is not asked first, true of the upload command shown.
std::string unchecked_note(std::string_view address, const Upload& upload);

class PyPi final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

}  // namespace pl::publish::pypi
