// pl-probe source parse|github|git-url|repo-name TEXT: what the person asks to
// add, read as the add command reads it. TEXT is the first argument, taken as
// given; "--branch B" may follow it. Registered with the "source" area of
// model.cpp, which hands these verbs over.
#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace probe {

std::optional<int> add_source_verb(std::string_view verb, Args a) {
  namespace source = pl::detect::source;
  if (verb != "parse" && verb != "github" && verb != "git-url" && verb != "repo-name") return std::nullopt;
  if (a.empty()) return usage("source");
  const std::string& text = a[0];
  const Args rest = a.subspan(1);
  if (verb == "parse") {
    auto input = source::parse_source(text, option(rest, "--branch"));
    if (!input) return fail(input.error());
    return println(pl::json::to_compact(*input));
  }
  if (!rest.empty()) return usage("source");
  if (verb == "github") {
    auto gh = source::parse_github(text);
    if (!gh) return fail(gh.error());
    return println(gh->owner + "/" + gh->repo);
  }
  if (verb == "git-url") {
    auto url = source::parse_git_url(text);
    return url ? println(*url) : 0;
  }
  return println(source::repo_name(text));
}

}  // namespace probe
