// CI's side of a product's latest built files. No CI files are collected yet,
// so every question answers none.
#include "pl/flow/ci_files.hpp"

namespace pl::flow {

namespace {

class NoCiFiles final : public CiFiles {
 public:
  std::optional<std::string> version(const Context&, const model::Product&) const override { return std::nullopt; }
  std::vector<model::Artifact> collected_for_head(const Context&, const model::Product&,
                                                  std::string_view) const override {
    return {};
  }
};

}  // namespace

const CiFiles& ci_files() {
  static const NoCiFiles none;
  return none;
}

}  // namespace pl::flow
