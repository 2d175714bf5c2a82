#pragma once
// Turning files a workflow run built into package files: the artifact naming
// scheme "portlark-<target>-<os>-<arch>", what one downloaded file is, the
// version and processor in a file name. Plain functions without state; they
// never fail and answer nothing or `Unplaced` for what they cannot tell.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/flow/ci/plan.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"

namespace pl::flow::ci {

using ci_plan::Arch;
using ci_plan::Os;

// A parsed artifact name.
struct ArtifactName {
  std::string target_id;
  Os os = Os::linux;
  Arch arch = Arch::x64;
  friend bool operator==(const ArtifactName&, const ArtifactName&) = default;
};

// What one downloaded file is.
struct Recognition {
  // A signature; it travels with the file it signs.
  struct Signature {
    friend bool operator==(const Signature&, const Signature&) = default;
  };
  // No package: debug symbols, update metadata, hidden files.
  struct Skip {
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  // Its kind or system cannot be told.
  struct Unplaced {
    friend bool operator==(const Unplaced&, const Unplaced&) = default;
  };
  struct File {
    std::string target_id;  // empty when the artifact name does not follow the scheme
    std::string kind;       // "updater", "exe", "msi", "appimage", "deb", "rpm", "dmg", "zip", "tarball"
    Os os = Os::linux;
    std::optional<Arch> arch;
    model::Platform platform = model::Platform::linux;
    friend bool operator==(const File&, const File&) = default;
  };

  std::variant<Signature, Skip, Unplaced, File> value;

  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&value);
  }
  friend bool operator==(const Recognition&, const Recognition&) = default;
};

// The name split from its end; none when it does not follow the scheme.
std::optional<ArtifactName> parse_artifact_name(std::string_view name);
// The "portlark-" names a workflow text declares, in line order.
std::vector<std::string> workflow_artifacts(std::string_view workflow);
// One downloaded file: the artifact's name wins over what the file name says.
Recognition recognise(std::string_view artifact, std::string_view file_name, const model::Product& product);
// The first version of three numbers in a file name ("1.2.3" of app-1.2.3-beta.dmg).
std::optional<std::string> version_in_name(std::string_view name);
// An updater bundle's name with the processor added ("App_aarch64.app.tar.gz");
// every other name unchanged.
std::string with_arch(std::string_view name, std::optional<Arch> arch);

}  // namespace pl::flow::ci
