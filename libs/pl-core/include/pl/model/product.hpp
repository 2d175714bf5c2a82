#pragma once
// Products and their sources, and the small rules several parts share: version
// tag prefixes and clashes, the tag of a version, a short version read as three
// fields, finding a moved or deleted project folder, and the top folder of a git
// working tree.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/process.hpp"
#include "pl/json/record.hpp"
#include "pl/json/path.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/target.hpp"

namespace pl::model {

namespace fs = std::filesystem;

// Where a product comes from. Not to be confused with the produced-file record
// `Artifact`: `Source::Artifact` is a ready-made build the person added.
struct Source {
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  // A clone of a repository; the two kinds differ only in their tag.
  template <int Kind>
  struct Repo {
    std::string url;
    std::optional<std::string> branch;
    friend bool operator==(const Repo&, const Repo&) = default;
  };
  using GitHub = Repo<1>;
  using Git = Repo<2>;
  struct Artifact {
    fs::path path;
    // Component by component: "a//b/" equals "a/b".
    friend bool operator==(const Artifact& a, const Artifact& b);
  };
  using Value = std::variant<Local, GitHub, Git, Artifact>;

  Value value;

  Source() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt&&>
  Source(Alt&& alt) : value(std::forward<Alt>(alt)) {}  // NOLINT: implicit from an alternative

  bool is_artifact() const { return std::holds_alternative<Artifact>(value); }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }

  friend bool operator==(const Source&, const Source&) = default;
};

// One thing the person ships. A plain value; it has no equality of its own.
struct Product {
  std::string id;
  std::string name;
  fs::path root;
  Source source;
  std::vector<Stack> stacks;
  std::vector<Target> targets;
  std::optional<std::string> version;
  std::optional<std::string> bundle_id;
  std::optional<std::string> summary;
  std::optional<fs::path> icon;
  std::vector<Environment> environments;
  std::vector<DestinationConfig> destinations;
  std::string added;                   // RFC 3339
  std::optional<std::string> updated;  // RFC 3339
  std::optional<AgentRef> added_by;
  std::optional<std::string> tag_prefix;  // as stored; see effective_tag_prefix()

  // The prefix of this product's version tags: the stored prefix trimmed, or
  // "v" when there is none or it is blank.
  std::string effective_tag_prefix() const;
  // The tag of a version: the prefix and the version, trimmed and without its
  // leading lowercase v's ("1.2.0" and "v1.2.0" both give "v1.2.0").
  std::string tag_for(std::string_view version) const;
  // The prefix this product should get when added to `library`: "{id}-v" when
  // another non-artifact product lives in the same git repository.
  std::optional<std::string> default_tag_prefix(const std::vector<Product>& library) const;
  // The products of `library` whose version tags would land in the same
  // repository under the same prefix.
  std::vector<const Product*> tag_clashes(const std::vector<Product>& library) const;
  // The product's path that is no longer there: the file of an artifact
  // source, else the root folder.
  std::optional<fs::path> missing_path() const;
  // The sentence telling the person the folder or file is gone, ending with
  // `hint`; none when everything is in place.
  std::optional<std::string> folder_not_found(std::string_view hint) const;
  // Whether any detected stack is one of `kinds`.
  bool has_stack(std::initializer_list<Stack::Kind> kinds) const;
  // Whether any enabled target builds for one of `platforms`.
  bool has_enabled(std::initializer_list<Platform> platforms) const;
};

// A short marketing version ("0.99", "4": one or two numbers without leading
// zeros) filled out to the release version it stands for, the missing fields 0
// ("0.99.0", "4.0.0"); none for any other text.
std::optional<std::string> filled_short_version(std::string_view text);
// A product's version read as three fields, for what orders, compares or raises
// versions: a short marketing version filled out, any other text as it is. The
// version is still stored and shown as written.
std::string release_form(std::string_view version);

// The destination at `i` as a sentence names it: its label, and its number
// as `portlark destinations` lists it and `--to` takes it (from 0) when
// another destination of the list has the same label ("Web (destination 1)").
std::string destination_name(const std::vector<DestinationConfig>& destinations, size_t i);
// The same, from the destinations' labels alone.
std::string destination_name(const std::vector<std::string>& labels, size_t i);

// The hint for folder_not_found naming both the command line and the app.
std::string relink_hint(std::string_view id);
// The hint for folder_not_found where the person reads it: in the window its
// own action ("Choose where it is now with Locate folder.", "Locate file" for
// a ready-made build), which has no command line to point at; elsewhere
// relink_hint. Callers pass front_end().
std::string folder_hint(const Product& p, FrontEnd reader);
// The top folder of the git working tree holding `path` (the nearest folder
// with a ".git" entry, a folder or a file); never runs git.
std::optional<fs::path> git_top_level(const fs::path& path);
// Paths equal component by component, so doubled or trailing separators do not count.
bool same_path(const fs::path& a, const fs::path& b);
// Fails with "path contains invalid UTF-8 characters" when one of the
// product's paths cannot be stored as JSON text.
Status check_paths(const Product& p);

}  // namespace pl::model

// The source is an object tagged by "kind", written first.
template <>
struct pl::json::Codec<pl::model::Source> {
  static constexpr std::array<std::string_view, 4> kinds = {"local", "git_hub", "git", "artifact"};
  static Status read(In in, pl::model::Source& out);
  static void write(Writer& w, const pl::model::Source& s);
  static Value to_value(const pl::model::Source& s);
};

// Not `Kind`: in this scope clang takes that for pl::json::Kind.
template <int Tag>
struct pl::json::Record<pl::model::Source::Repo<Tag>> {
  using T = pl::model::Source::Repo<Tag>;
  static constexpr std::string_view name = Tag == 1 ? "Source::GitHub" : "Source::Git";
  static constexpr auto fields = std::make_tuple(Field<&T::url>{"url", Need::Required},
                                                 Field<&T::branch>{"branch", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::model::Source::Artifact> {
  using T = pl::model::Source::Artifact;
  static constexpr std::string_view name = "Source::Artifact";
  static constexpr auto fields = std::make_tuple(Field<&T::path>{"path", Need::Required});
};

// The optional texts and `icon` are written as null when absent; `added_by`
// and `tag_prefix` are left out when absent.
template <>
struct pl::json::Record<pl::model::Product> {
  using T = pl::model::Product;
  static constexpr std::string_view name = "Product";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::root>{"root", Need::Required}, Field<&T::source>{"source", Need::Required},
      Field<&T::stacks>{"stacks", Need::Default}, Field<&T::targets>{"targets", Need::Default},
      Field<&T::version>{"version", Need::Optional, Emit::NullIfAbsent},
      Field<&T::bundle_id>{"bundle_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::summary>{"summary", Need::Optional, Emit::NullIfAbsent},
      Field<&T::icon>{"icon", Need::Optional, Emit::NullIfAbsent},
      Field<&T::environments>{"environments", Need::Default},
      Field<&T::destinations>{"destinations", Need::Default}, Field<&T::added>{"added", Need::Required},
      Field<&T::updated>{"updated", Need::Optional, Emit::NullIfAbsent},
      Field<&T::added_by>{"added_by", Need::Optional, Emit::OmitIfAbsent, true},
      Field<&T::tag_prefix>{"tag_prefix", Need::Optional, Emit::OmitIfAbsent, true});
};
