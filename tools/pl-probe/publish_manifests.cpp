// pl-probe homebrew|winpkg|scoop|winget VERB ...: the manifest kinds' texts, the
// readings of gh's answers, the repository-file commands and the choice of
// Windows files. INPUT is a PublishInput and CONFIG a DestinationConfig, each
// as JSON text or a file holding it.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/repo_files.hpp"
#include "pl/publish/kinds/scoop.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "pl/publish/kinds/winpkg.hpp"
#include "probe.hpp"

namespace {

namespace homebrew = pl::publish::homebrew;
namespace repo_files = pl::publish::repo_files;
namespace scoop = pl::publish::scoop;
namespace winpkg = pl::publish::winpkg;
namespace winget = pl::publish::winget;
namespace json = pl::json;
using pl::publish::PublishInput;

template <class T>
pl::Result<T> read_arg(const std::string& arg) {
  if (arg.starts_with('{')) return json::from_text<T>(arg);
  auto text = PL_TRY(pl::fsx::read_all(arg));
  return json::from_text<T>(text);
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// [arch word, file name, guessed] per chosen file.
json::Value files_of(const std::vector<winpkg::WinFile>& files, std::string_view (*word)(winpkg::WinArch)) {
  json::Array out;
  for (const auto& f : files)
    out.emplace_back(json::Array{json::Value(std::string(word(f.arch))),
                                 json::Value(pl::publish::common::file_name(f.file->path)), json::Value(f.guessed)});
  return json::Value(std::move(out));
}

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
    auto file = repo_files::existing_file(p[0]);
    if (!file) return probe::fail(file.error());
    json::Object o;
    o.push_back_unchecked("content", text_or_null(file->content));
    o.push_back_unchecked("sha", text_or_null(file->sha));
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  if (verb == "put-body" && n == 2)
    return probe::println(
        json::to_compact(repo_files::put_body(p[0], p[1], probe::option(a, "--sha"), probe::option(a, "--branch"))));
  if (verb == "asset-url" && n == 3) return probe::println(repo_files::asset_url(p[0], p[1], p[2]));
  if (verb == "contents-get" && (n == 3 || n == 4)) {
    auto config = read_arg<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    const auto ref = n == 4 ? std::optional<std::string>(p[3]) : std::nullopt;
    return probe::println(json::to_compact(repo_files::contents_get(*config, p[1], p[2], ref)));
  }
  return probe::usage("homebrew");
}

int run_winpkg(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb != "pick" || p.size() != 2) return probe::usage("winpkg");
  auto input = read_arg<PublishInput>(p[0]);
  if (!input) return probe::fail(input.error());
  std::vector<std::string> words;
  for (size_t start = 0; start <= p[1].size();) {
    size_t comma = p[1].find(',', start);
    if (comma == std::string::npos) comma = p[1].size();
    words.push_back(p[1].substr(start, comma - start));
    start = comma + 1;
  }
  const std::vector<std::string_view> formats(words.begin(), words.end());
  const bool scoop_rule = probe::flag(a, "--scoop");
  for (const auto& f :
       winpkg::pick(*input, formats, [&](std::string_view name) { return !scoop_rule || winpkg::portable(name); }))
    probe::println(fmt::format("{} {} {}", winget::arch_word(f.arch), pl::publish::common::file_name(f.file->path),
                               f.guessed ? "true" : "false"));
  return 0;
}

int run_scoop(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  const size_t n = p.size();
  if (verb == "js" && n == 1) return probe::println(winpkg::quoted(p[0]));
  if (!((verb == "manifest" && n == 6) || (verb == "bin-of" && n == 2) || (verb == "spec" && n == 1)))
    return probe::usage("scoop");
  auto input = read_arg<PublishInput>(p[0]);
  if (!input) return probe::fail(input.error());
  if (verb == "bin-of") return probe::println(scoop::bin_of(*input, p[1]));
  if (verb == "manifest") {
    auto list = json::parse_value(p[1]);
    if (!list || !list->as_array()) return probe::fail("DOWNLOADS is a JSON array of {\"arch\",\"url\",\"sha256\"}");
    std::vector<scoop::Download> downloads;
    for (const auto& d : *list->as_array()) {
      auto field = [&](std::string_view key) {
        const json::Value* v = d.find(key);
        return v && v->as_string() ? *v->as_string() : std::string();
      };
      downloads.push_back(scoop::Download{field("arch"), field("url"), field("sha256")});
    }
    return probe::print(scoop::manifest(*input, downloads, p[2], p[3], p[4], p[5]));
  }
  auto s = scoop::spec(*input);
  if (!s) return probe::fail(s.error());
  json::Object o;
  o.push_back_unchecked("bucket", json::Value(s->bucket));
  o.push_back_unchecked("repo", json::Value(s->repo));
  o.push_back_unchecked("name", json::Value(s->name));
  o.push_back_unchecked("path", json::Value(s->path));
  o.push_back_unchecked("files", files_of(s->files, scoop::arch_word));
  return probe::println(json::to_compact(json::Value(std::move(o))));
}

int run_winget(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  const size_t n = p.size();
  if (verb == "y" && n == 1) return probe::println(winget::y(p[0]));
  if (verb == "package-dir" && n == 1) return probe::println(winget::package_dir(p[0]));
  if (verb == "branch" && n == 2) return probe::println(winget::branch_of(p[0], p[1]));
  if (verb == "check-fork" && n == 1) {
    auto checked = winget::check_fork(p[0]);
    return checked ? 0 : probe::println(checked.error().display());
  }
  if (!((verb == "installer-type" && n == 2) || (verb == "manifests" && n == 7) || (verb == "spec" && n == 1)))
    return probe::usage("winget");
  auto input = read_arg<PublishInput>(p[0]);
  if (!input) return probe::fail(input.error());
  if (verb == "installer-type") {
    auto index = pl::text::read_u64(p[1]);
    if (!index || *index >= input->artifacts.size()) return probe::usage("winget");
    return probe::println(winget::installer_type(*input, input->artifacts[*index]));
  }
  if (verb == "manifests") {
    auto list = json::parse_value(p[6]);
    if (!list || !list->as_array())
      return probe::fail("INSTALLERS is a JSON array of {\"installer_type\",\"url\",\"sha256\",\"nested\",\"arch\"}");
    std::vector<winget::Installer> installers;
    for (const auto& i : *list->as_array())
      installers.push_back(winget::Installer{
          winget::field(i, "installer_type").value_or(""), winget::field(i, "url").value_or(""),
          winget::field(i, "sha256").value_or(""), winget::field(i, "nested"), winget::field(i, "arch").value_or("")});
    auto m = winget::manifests(*input, p[1], p[2], p[3], p[4], p[5], installers);
    return probe::print("--- version\n" + m.version + "--- installer\n" + m.installer + "--- locale\n" + m.locale);
  }
  auto s = winget::spec(*input);
  if (!s) return probe::fail(s.error());
  json::Object o;
  o.push_back_unchecked("identifier", json::Value(s->identifier));
  o.push_back_unchecked("publisher", json::Value(s->publisher));
  o.push_back_unchecked("name", json::Value(s->name));
  o.push_back_unchecked("repo", json::Value(s->repo));
  o.push_back_unchecked("fork", text_or_null(s->fork));
  o.push_back_unchecked("files", files_of(s->files, winget::arch_word));
  return probe::println(json::to_compact(json::Value(std::move(o))));
}

PL_PROBE_AREA("winget", run_winget,
              "y TEXT | installer-type INPUT INDEX | manifests INPUT ID PUBLISHER NAME URL LICENSE INSTALLERS | "
              "package-dir ID | branch ID VERSION | check-fork TEXT | spec INPUT");
PL_PROBE_AREA("winpkg", run_winpkg, "pick INPUT FORMATS [--scoop]");
PL_PROBE_AREA("scoop", run_scoop,
              "js TEXT | manifest INPUT DOWNLOADS HOMEPAGE REPO LICENSE BIN | bin-of INPUT NAME | spec INPUT");
PL_PROBE_AREA("homebrew", run,
              "cask INPUT TOKEN URL SHA HOMEPAGE APP [ARCH] | formula INPUT NAME URL SHA HOMEPAGE [ARCH] | ruby TEXT | "
              "desc INPUT | class-name NAME | existing-file ANSWER | put-body MESSAGE CONTENT [--sha S] [--branch B] | "
              "asset-url REPO TAG NAME | contents-get CONFIG REPO PATH [REF] | spec INPUT");

}  // namespace
