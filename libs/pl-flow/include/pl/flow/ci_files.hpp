#pragma once
// What a product's latest built files ask of CI: the version of the CI files
// last collected, and the files collected for a version at the project
// folder's current commit, read back from the CI files jobs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow {

class CiFiles {
 public:
  virtual ~CiFiles() = default;
  // The version of the CI files last collected for the product; none when
  // there is none or CI data cannot be read.
  virtual std::optional<std::string> version(const Context& ctx, const model::Product& product) const = 0;
  // The files collected for `version` at the project folder's current commit;
  // empty when the folder has no commit or no such collection exists.
  virtual std::vector<model::Artifact> collected_for_head(const Context& ctx, const model::Product& product,
                                                          std::string_view version) const = 0;
};

// The CI answers the library uses.
const CiFiles& ci_files();

}  // namespace pl::flow
