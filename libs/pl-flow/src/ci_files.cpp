// CI's side of a product's latest built files, read back from the CI files
// jobs' records.
#include "pl/flow/ci_files.hpp"

#include "pl/flow/ci/status.hpp"

namespace pl::flow {

namespace {

class JobCiFiles final : public CiFiles {
 public:
  std::optional<std::string> version(const Context& ctx, const model::Product& product) const override {
    return ci::status(ctx, product).version;
  }
  std::vector<model::Artifact> collected_for_head(const Context& ctx, const model::Product& product,
                                                  std::string_view version) const override {
    auto found = ci::collected_for_head(ctx, product, version);
    return found ? std::move(found->files) : std::vector<model::Artifact>();
  }
};

}  // namespace

const CiFiles& ci_files() {
  static const JobCiFiles answers;
  return answers;
}

}  // namespace pl::flow
