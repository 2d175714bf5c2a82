/*
 * Holds the table of commands and turns the JSON arguments of a call into typed values. Each table
 * entry pairs a name and body with argument specs, and each spec points at the Decoder for its C++
 * type. A call first finds its entry by binary search, then decode_args walks the specs in order
 * and yields one std::any per spec, which the body reads back by position. The first argument that
 * does not decode ends the walk with a sentence naming the key and the command.
 */
#include "pl/desktop/commands.hpp"

#include <fmt/format.h>

#include "pl/ai/settings.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/cmd_ship.hpp"
#include "pl/desktop/settings.hpp"
#include "pl/desktop/ship_targets.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/eco/report/model.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/package/dmg/layout.hpp"
#include "pl/package/start/request.hpp"
#include "pl/release/semver.hpp"

namespace pl::desktop {

namespace {

using Decoded = std::expected<std::any, std::string>;

template <class T>
struct Decoder {
  // General case: the type's own from_value decides, and its error is passed on as display text.
  static Decoded run(const json::Value& v) {
    auto r = json::from_value<T>(v);
    if (!r) return std::unexpected(r.error().display());
    return std::any(std::move(*r));
  }
};

template <FixedName Name>
struct Decoder<Pending<Name>> {
  static Decoded run(const json::Value& v) {
    // Only the outer shape is checked: an object is kept as raw JSON under the name, and its
    // members are not looked at here.
    if (!v.as_object()) return std::unexpected(json::In(v).type_error(fmt::format("struct {}", Name.view())).display());
    return std::any(Pending<Name>{v});
  }
};

template <FixedName Name>
struct Decoder<PendingWord<Name>> {
  static Decoded run(const json::Value& v) {
    if (!v.as_string()) return std::unexpected(json::In(v).type_error("string or map").display());
    return std::any(PendingWord<Name>{*v.as_string()});
  }
};

// A provider word as an argument: the stored settings read an unknown word
// as no AI, but a command must not test or list something else than asked.
template <>
struct Decoder<ai::ProviderKind> {
  static Decoded run(const json::Value& v) {
    const std::string* word = v.as_string();
    if (!word) return std::unexpected(json::In(v).type_error("variant identifier").display());
    auto kind = ai::provider_from_word(*word);
    if (!kind) return std::unexpected(json::unknown_variant(*word, ai::provider_words));
    return std::any(*kind);
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static Decoded run(const json::Value& v) {
    // Null becomes an empty optional without asking the inner decoder, so it succeeds even for a T
    // that refuses null. decode_args relies on this for absent keys.
    if (v.is_null()) return std::any(std::optional<T>{});
    auto inner = Decoder<T>::run(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::any(std::optional<T>(std::any_cast<T&&>(std::move(*inner))));
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
ArgSpec arg(std::string_view key, bool secret) {
  return ArgSpec{key, IsOptional<T>::value, secret, &Decoder<T>::run};
}

// The decoder's sentence with the offending value left out:
// "invalid type: integer, expected a string".
std::string without_value(const json::Value& v) {
  std::string found = json::In(v).found();
  // npos is the largest size_t, so min picks whichever quote mark comes first, or npos when
  // neither occurs. A found text of integer `5` is cut to integer, which keeps the value out of
  // the message.
  size_t cut = std::min(found.find(" `"), found.find(" \""));
  if (cut != std::string::npos) found.resize(cut);
  return fmt::format("invalid type: {}, expected a string", found);
}

// Including commands.def here expands each PL_COMMAND into a push_back. Entries keep the file's
// order and nothing sorts them, so the file must list names in ascending order for find_command to
// work.
std::vector<CommandEntry> build_table() {
  std::vector<CommandEntry> out;
#define PL_ARG(key, ...) arg<__VA_ARGS__>(#key, false)
#define PL_SECRET(key, ...) arg<__VA_ARGS__>(#key, true)
#define PL_COMMAND(name, runs, shared, body, ...) \
  out.push_back(CommandEntry{#name, Runs::runs, static_cast<unsigned>(shared), body, {__VA_ARGS__}});
#include "commands.def"
#undef PL_COMMAND
#undef PL_SECRET
#undef PL_ARG
  return out;
}

}  // namespace

json::Value Answer::envelope() const {
  json::Object o;
  o[ok ? "ok" : "err"] = value;
  return json::Value(std::move(o));
}

std::span<const CommandEntry> commands() {
  // Built on first use and never deleted, so pointers handed out by find_command stay valid until
  // the process ends.
  static const auto* table = new std::vector<CommandEntry>(build_table());
  return *table;
}

const CommandEntry* find_command(std::string_view name) {
  auto all = commands();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not less than the wanted one, so equality still has to be
  // checked.
  return it != all.end() && it->name == name ? &*it : nullptr;
}

std::expected<std::vector<std::any>, std::string> decode_args(const CommandEntry& entry, const json::Value& args) {
  std::vector<std::any> out;
  out.reserve(entry.args.size());
  // Arguments that are not an object leave this null, and every key then counts as absent. Keys
  // without a spec are ignored.
  const json::Object* given = args.as_object();
  static const json::Value null_value;
  for (const ArgSpec& arg_spec : entry.args) {
    const json::Value* v = given ? given->find(arg_spec.key) : nullptr;
    auto refuse = [&](std::string reason) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg_spec.key, entry.name, reason));
    };
    if (!v && !arg_spec.optional) return refuse(fmt::format("command {} missing required key {}", entry.name, arg_spec.key));
    auto decoded = arg_spec.decode(v ? *v : null_value);
    // v is not null here: an absent key gets this far only for an optional, and that decodes null
    // with success. For a secret the decoder's own error is dropped, since it may quote the value.
    if (!decoded) return refuse(arg_spec.secret ? without_value(*v) : std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace pl::desktop
