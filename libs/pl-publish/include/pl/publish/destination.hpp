#pragma once
// A destination kind: one place a product can be published to. Every kind is
// one implementation of `Destination`; filing a request, running an approved
// one and the readiness check reach a kind only through this interface and the
// registry. Values are immutable and every operation is const.

#include <memory>
#include <optional>
#include <utility>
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

namespace pl::publish::keycheck {
struct KeyCheck;
struct Endpoints;
}  // namespace pl::publish::keycheck
namespace pl::publish::logins {
struct Probe;
struct ToolLogin;
}  // namespace pl::publish::logins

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
  std::vector<std::string> choices;  // a setting's only values, offered as a choice; empty: free text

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

// A key a kind keeps in the secret store whose life and renewal page are known.
struct KeyLife {
  std::string account;              // the stored key's name, "word:secret"
  std::string service;              // as the person knows it
  std::optional<uint32_t> days;     // only where the service gives keys a fixed life
  std::optional<std::string> page;  // full address where a new key is made
  // Asked only when the row is read, for a page that costs a question to a program.
  std::optional<std::string> (*page_when_read)() = nullptr;
  int place = 0;  // its row in the table of known lives, from 1
  bool until_revoked = false;  // a key that lasts until it is revoked

  friend bool operator==(const KeyLife&, const KeyLife&) = default;
};

// A service's own sign-in, made with its own program.
struct SignIn {
  std::string id;  // the service's word, such as "docker-hub"
  std::string tool;
  std::string title;
  std::string command;
  std::string account;  // the stored key that stands in for it
  std::string note;     // said with a sign-in found
  int place = 0;        // its place in the list of sign-ins, from 1
  // Finds the sign-in without asking anything.
  std::optional<logins::ToolLogin> (*detect)(const logins::Probe& probe) = nullptr;

  friend bool operator==(const SignIn&, const SignIn&) = default;
};

// How some stored keys of a kind are checked: `account` is the checked one
// without its profile.
struct KeyCheckRoute {
  std::vector<std::string> accounts;
  keycheck::KeyCheck (*check)(Context& ctx, const keycheck::Endpoints& endpoints, std::string_view account,
                              std::optional<std::string_view> profile) = nullptr;

  friend bool operator==(const KeyCheckRoute&, const KeyCheckRoute&) = default;
};

// What a kind is, as the catalogue shows it.
struct DestinationInfo {
  std::string kind;  // unique across the registry, kebab case
  std::string name;
  std::vector<model::Platform> platforms;
  Automation automation = Automation::full;
  std::vector<Requirement> requirements;  // the static list; see Destination::requirements
  std::string docs_url;

  // The facts the shared modules read of a kind, declared by the kind alone
  // (none of them is part of the catalogue's JSON).
  std::vector<Requirement> further;     // settings shown under "more", help as written
  std::vector<std::string> reads;       // every other key it reads
  // Stored keys it reads besides its requirements' (the key and its label, as
  // the accounts list shows it), such as the host a GitLab token is for.
  std::vector<std::pair<std::string, std::string>> stored_keys;
  std::vector<std::string> shareable;   // keys it may write into the shared project setup file
  // Settings that name a place on another machine (a server's folder), which
  // no setup file judges as a path on this one.
  std::vector<std::string> remote_paths;
  // A further setting's help made only when read (empty: the written one).
  std::string (*help_when_read)(std::string_view key) = nullptr;
  uint64_t timeout_minutes = 60;  // when the setting gives none
  // Service names by account word (the "word" of "word:secret", or a whole "word:secret");
  // an empty name stands for the part after the colon, else the word.
  std::vector<std::pair<std::string, std::string>> services;
  std::vector<KeyLife> lives;
  // The programs it runs that use a stored key: program name and account.
  std::vector<std::pair<std::string, std::string>> programs;
  // A finished sentence for a program's failure the kind knows better than the
  // generic words, or nothing; `lower` is the output in lower case.
  std::optional<std::string> (*explain_failure)(std::string_view program, std::string_view lower) = nullptr;
  std::vector<SignIn> sign_ins;  // the services' sign-ins this kind declares
  std::string sign_in;           // the sign-in its publishes may use instead of a stored key
  // The same when it depends on the settings; set, it replaces `sign_in`.
  std::optional<std::string> (*sign_in_for)(const model::DestinationConfig&) = nullptr;
  // Set: the sign-in is needed even with a key stored; said after its command.
  std::string sign_in_always;
  std::vector<KeyCheckRoute> key_checks;
  // Package checks whose ids begin with one of these speak for this kind's store;
  // their failures block it, and so does a warning named by `blocking_warning`.
  std::vector<std::string> check_prefixes;
  std::string blocking_warning;
  bool sends_once = false;  // a store that must never get the same build twice
  bool keeps_tag = false;   // its release keeps the tag it made
  bool publishes_last = false;  // a Ship run publishes it after every other destination
  // Installs get the highest version it holds (a package index): an older
  // version sent there never takes a newer one's place.
  bool ranks_versions = false;
  // A need found by asking the kind's program (its first requirement), asked
  // only when that program is not missing already.
  std::optional<Requirement> (*need_of_program)(const model::DestinationConfig&) = nullptr;
  // Needs found in the settings' values without running anything (a key file
  // named that is not there), each a setting requirement that says why.
  std::vector<Requirement> (*needs_of_settings)(const model::DestinationConfig&) = nullptr;
  // The kind's own refusal of one setting value (a finished sentence naming the
  // setting), or nothing; asked when a value is set and again before a publish.
  std::optional<std::string> (*check_setting)(std::string_view key, std::string_view value) = nullptr;
  // Settings whose value is a list of lines (commands, one a line): line
  // breaks and tabs are part of them, and their limit is the larger one.
  std::vector<std::string> lines;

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
  // The folder whose files go up by the site-files rule (pl/publish/site_files.hpp); none: no such folder.
  virtual std::optional<site_files::Folder> site_folder(const PublishInput&) const { return std::nullopt; }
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
  // Whether a destination of the kind serves the update feed, so that a
  // Ship run writes one.
  virtual bool serves_update_feed(const model::DestinationConfig&) const { return false; }
  // Where a destination of the kind sends to, in a few words ("the registry's
  // host"), telling it from another of the same kind and label; none: the
  // settings that differ tell them apart.
  virtual std::optional<std::string> place(const model::DestinationConfig&) const { return std::nullopt; }
  // The tag a publish of `version` on `channel` points at it: a registry's
  // own tag (npm's dist-tag), else the word of the channel it goes out on
  // ("latest", "beta", "alpha").
  virtual std::string channel_tag(model::Channel channel, std::string_view version) const;
  // The tag a version below the channel's current release goes out under
  // instead, so the channel's tag stays where it is (npm: "latest-1.0");
  // none where the kind has no tags of its own.
  virtual std::optional<std::string> line_tag(model::Channel, std::string_view) const { return std::nullopt; }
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
                      Field<&T::optional>{"optional", Need::Default}, Field<&T::more>{"more", Need::Default},
                      Field<&T::choices>{"choices", Need::Default, Emit::OmitIfEmpty});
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
