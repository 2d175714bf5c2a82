#pragma once
// What a packaging run is asked to do (`PackageRequest`, which travels as
// JSON) and the checked run its job carries out (`Prepared`, never stored).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pl/json/record.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/package/dmg/layout.hpp"
#include "pl/package/notary/auth.hpp"

namespace pl::package::start {

namespace fs = std::filesystem;

struct PackageRequest {
  std::string format;  // a row id of the product's format table
  std::optional<fs::path> input;
  std::optional<std::string> sign_identity;  // "-" signs ad hoc
  std::optional<std::string> installer_identity;
  std::optional<fs::path> entitlements;
  std::optional<NotaryAuth> notarize;  // present when the run notarizes
  std::optional<DmgLayout> dmg;
  std::optional<fs::path> out_dir;
  std::optional<std::string> approval_id;

  // Field by field; paths component by component, so "/a//b" equals "/a/b".
  friend bool operator==(const PackageRequest& a, const PackageRequest& b);
};

// The checked run, built by preparation and moved into the packaging job.
struct Prepared {
  model::Product product;
  PackageRequest request;
  fs::path input;
  fs::path out_dir;
  // The package file for "dmg", "zip", "pkg" and "crx-zip"; the output
  // folder itself for every other format.
  fs::path output;
  std::string version = "dev";  // never empty
  std::optional<std::string> bundle_id;
  std::optional<DmgLayout> dmg;  // only for "dmg"
  std::optional<AccountsKey> accounts_key;
  std::optional<std::string> version_note;
};

// The platform of a file a format's own command made; ids compare exactly.
model::Platform platform_for(std::string_view format_id);

}  // namespace pl::package::start

// Every key always written, an absent value as null; keys not listed are
// ignored when read; as an array, the nine values in this order.
template <>
struct pl::json::Record<pl::package::start::PackageRequest> {
  using T = pl::package::start::PackageRequest;
  static constexpr std::string_view name = "PackageRequest";
  static constexpr auto fields = std::make_tuple(
      Field<&T::format>{"format", Need::Required},
      Field<&T::input>{"input", Need::Optional, Emit::NullIfAbsent},
      Field<&T::sign_identity>{"sign_identity", Need::Optional, Emit::NullIfAbsent},
      Field<&T::installer_identity>{"installer_identity", Need::Optional, Emit::NullIfAbsent},
      Field<&T::entitlements>{"entitlements", Need::Optional, Emit::NullIfAbsent},
      Field<&T::notarize>{"notarize", Need::Optional, Emit::NullIfAbsent},
      Field<&T::dmg>{"dmg", Need::Optional, Emit::NullIfAbsent},
      Field<&T::out_dir>{"out_dir", Need::Optional, Emit::NullIfAbsent},
      Field<&T::approval_id>{"approval_id", Need::Optional, Emit::NullIfAbsent});
};
