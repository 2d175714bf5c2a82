// pl-probe docker VERB: the container registry kind's tags, image pages,
// answer reading and build command. INPUT is a file holding a PublishInput.
//   tags INPUT | hub-url IMAGE | says-missing TEXT | build-cmd INPUT
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace docker = pl::publish::docker;

int with_input(std::string_view verb, const std::string& file) {
  auto text = pl::fsx::read_all(file);
  if (!text) return probe::fail(text.error());
  auto input = json::from_text<pl::publish::PublishInput>(*text);
  if (!input) return probe::fail(input.error());
  auto image = docker::checked_image(input->config);
  if (!image) return probe::fail(image.error());
  if (verb == "tags") {
    const auto t = docker::tags(*input, *image);
    return probe::println(t[0] + "\n" + t[1]);
  }
  return probe::println(json::to_compact(docker::build_cmd(*input, *image)));
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.size() != 1) return probe::usage("docker");
  if (verb == "tags" || verb == "build-cmd") return with_input(verb, p[0]);
  if (verb == "hub-url") return probe::println(docker::hub_url(p[0]).value_or("none"));
  if (verb == "says-missing") return probe::println(docker::says_missing(p[0]) ? "true" : "false");
  return probe::usage("docker");
}

PL_PROBE_AREA("docker", run, "tags INPUT | hub-url IMAGE | says-missing TEXT | build-cmd INPUT");

}  // namespace
