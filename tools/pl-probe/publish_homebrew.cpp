// pl-probe homebrew VERB ...: the Homebrew tap's texts, the readings of gh's
// answers and the repository-file commands. INPUT is a PublishInput and
// CONFIG a DestinationConfig, each as JSON text or a file holding it.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "probe.hpp"

namespace {

namespace homebrew = pl::publish::homebrew;
namespace json = pl::json;
using pl::publish::PublishInput;

template <class T>
pl::Result<T> read_arg(const std::string& arg) {
  if (arg.starts_with('{')) return json::from_text<T>(arg);
  auto text = PL_TRY(pl::fsx::read_all(arg));
  return json::from_text<T>(text);
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--sha", "--branch"});
  const size_t n = p.size();
  auto arch = [&](size_t at) { return n > at && !p[at].empty() ? std::optional<std::string>(p[at]) : std::nullopt; };
  if ((verb == "cask" && (n == 6 || n == 7)) || (verb == "formula" && (n == 5 || n == 6)) ||
      (verb == "desc" && n == 1) || (verb == "spec" && n == 1)) {
    auto input = read_arg<PublishInput>(p[0]);
    if (!input) return probe::fail(input.error());
    if (verb == "cask") return probe::print(homebrew::cask(*input, p[1], p[2], p[3], p[4], p[5], arch(6)));
    if (verb == "formula") return probe::print(homebrew::formula(*input, p[1], p[2], p[3], p[4], arch(5)));
    if (verb == "desc") return probe::println(homebrew::desc(*input));
    auto s = homebrew::spec(*input);
    if (!s) return probe::fail(s.error());
    json::Object o;
    o.push_back_unchecked("tap", json::Value(s->tap));
    o.push_back_unchecked("repo", json::Value(s->repo));
    o.push_back_unchecked("name", json::Value(s->name));
    o.push_back_unchecked("path", json::Value(s->path));
    o.push_back_unchecked("file", json::Value(pl::publish::common::file_name(s->artifact->path)));
    o.push_back_unchecked("formula", json::Value(s->formula));
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  if (verb == "ruby" && n == 1) return probe::println(homebrew::ruby(p[0]));
  if (verb == "class-name" && n == 1) return probe::println(homebrew::class_name(p[0]));
  if (verb == "existing-file" && n == 1) {
    auto file = homebrew::existing_file(p[0]);
    if (!file) return probe::fail(file.error());
    json::Object o;
    o.push_back_unchecked("content", text_or_null(file->content));
    o.push_back_unchecked("sha", text_or_null(file->sha));
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  if (verb == "put-body" && n == 2)
    return probe::println(
        json::to_compact(homebrew::put_body(p[0], p[1], probe::option(a, "--sha"), probe::option(a, "--branch"))));
  if (verb == "asset-url" && n == 3) return probe::println(homebrew::asset_url(p[0], p[1], p[2]));
  if (verb == "contents-get" && (n == 3 || n == 4)) {
    auto config = read_arg<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    const auto ref = n == 4 ? std::optional<std::string>(p[3]) : std::nullopt;
    return probe::println(json::to_compact(homebrew::contents_get(*config, p[1], p[2], ref)));
  }
  return probe::usage("homebrew");
}

PL_PROBE_AREA("homebrew", run,
              "cask INPUT TOKEN URL SHA HOMEPAGE APP [ARCH] | formula INPUT NAME URL SHA HOMEPAGE [ARCH] | ruby TEXT | "
              "desc INPUT | class-name NAME | existing-file ANSWER | put-body MESSAGE CONTENT [--sha S] [--branch B] | "
              "asset-url REPO TAG NAME | contents-get CONFIG REPO PATH [REF] | spec INPUT");

}  // namespace
