#pragma once
// A destination kind: one place a product can be published to. Every kind is
// one implementation of `Destination`; filing a request, running an approved
// one and the readiness check reach a kind only through this interface and the
// registry. Values are immutable and every operation is const.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/input.hpp"

namespace pl {
class Context;
}
namespace pl::secrets {
class Secrets;
}
namespace pl::jobs {
class JobCtx;
}
namespace pl::release::rollback {
struct Recipe;
}
namespace pl::publish::pick {
struct Finder;
}

namespace pl::publish {

// "guided" kinds end their publishes in steps for the person.
enum class Automation : uint8_t { full, guided };

enum class RequirementKind : uint8_t { tool, secret, setting };

// One need of a kind: a program on the PATH, a stored secret or a setting.
struct Requirement {
  RequirementKind kind = RequirementKind::setting;
  std::string key;  // program name, secret account name or setting key
  std::string label;
  std::string help;
  bool optional = false;  // not needed for readiness
  bool more = false;      // a further setting outside the kind's main list

  Requirement() = default;
  Requirement(RequirementKind kind, std::string key, std::string label, std::string help)
      : kind(kind), key(std::move(key)), label(std::move(label)), help(std::move(help)) {}
  static Requirement tool(std::string key, std::string label, std::string help) {
    return Requirement(RequirementKind::tool, std::move(key), std::move(label), std::move(help));
  }
  static Requirement setting(std::string key, std::string label, std::string help, bool optional = false) {
    Requirement r(RequirementKind::setting, std::move(key), std::move(label), std::move(help));
    r.optional = optional;
    return r;
  }
  static Requirement secret(std::string key, std::string label, std::string help, bool optional = false) {
    Requirement r(RequirementKind::secret, std::move(key), std::move(label), std::move(help));
    r.optional = optional;
    return r;
  }

  friend bool operator==(const Requirement&, const Requirement&) = default;
};

// What a kind is, as the catalogue shows it.
struct DestinationInfo {
  std::string kind;  // unique across the registry, kebab case
  std::string name;
  std::vector<model::Platform> platforms;
  Automation automation = Automation::full;
  std::vector<Requirement> requirements;  // the static list; see Destination::requirements
  std::string docs_url;

  friend bool operator==(const DestinationInfo&, const DestinationInfo&) = default;
};

class Destination {
 public:
  virtual ~Destination() = default;

  virtual DestinationInfo info() const = 0;
  // The full list for one configured destination; the static list unless a kind says otherwise.
  virtual std::vector<Requirement> requirements(const model::DestinationConfig& config) const;
  // Whether a publish needs a private run folder.
  virtual bool uses_work_dir(const model::DestinationConfig&) const { return false; }
  // Notes added to a request's plan.
  virtual std::vector<std::string> request_notes(Context&, const PublishInput&, approvals::Requester) const {
    return {};
  }
  // Run after an outcome that is neither left by hand nor still processing.
  virtual void after_success(Context&, const PublishInput&) const {}
  // Fills the input's pins; run after fill_from_build, before the plan is made.
  virtual void pin(PublishInput&) const {}
  // Copies facts of the built files into the settings.
  virtual void fill_from_build(model::DestinationConfig&, std::span<const model::Artifact>) const {}
  // Checked before a request is filed; `version` is the release's version.
  virtual Status check_request(const model::Product&, const model::DestinationConfig&,
                               std::string_view /*version*/) const {
    return {};
  }
  // Whether the kind sends built files (a request without files is refused).
  virtual bool uploads_files(const model::DestinationConfig&) const { return true; }
  // Whether the kind publishes the release notes (the plan then carries them).
  virtual bool publishes_notes(const model::DestinationConfig&) const { return false; }
  virtual Result<approvals::Plan> plan(const PublishInput& input) const = 0;
  // Blocking, on the job's thread; stopping the job stops it.
  virtual Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                        jobs::JobCtx& job) const = 0;

  // ---- Facts the libraries outside pl-publish ask of a kind ----
  // How a destination of the kind goes back to an earlier release (static
  // data); nullptr: rollback plans do not know the kind.
  virtual const release::rollback::Recipe* rollback_recipe() const { return nullptr; }
  // The "Find mine" list of the ids a destination of the kind names (static
  // data); nullptr: none.
  virtual const pick::Finder* finder() const { return nullptr; }
};

}  // namespace pl::publish

template <>
struct pl::json::Enum<pl::publish::Automation> {
  static constexpr std::string_view names[] = {"full", "guided"};
};

template <>
struct pl::json::Enum<pl::publish::RequirementKind> {
  static constexpr std::string_view names[] = {"tool", "secret", "setting"};
};

template <>
struct pl::json::Record<pl::publish::Requirement> {
  using T = pl::publish::Requirement;
  static constexpr std::string_view name = "Requirement";
  static constexpr auto fields =
      std::make_tuple(Field<&T::kind>{"kind", Need::Required}, Field<&T::key>{"key", Need::Required},
                      Field<&T::label>{"label", Need::Default}, Field<&T::help>{"help", Need::Default},
                      Field<&T::optional>{"optional", Need::Default}, Field<&T::more>{"more", Need::Default});
};

template <>
struct pl::json::Record<pl::publish::DestinationInfo> {
  using T = pl::publish::DestinationInfo;
  static constexpr std::string_view name = "DestinationInfo";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::platforms>{"platforms", Need::Required}, Field<&T::automation>{"automation", Need::Required},
      Field<&T::requirements>{"requirements", Need::Required}, Field<&T::docs_url>{"docs_url", Need::Required});
};
