#include "pl/detect/stacks/npm_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks::npm {

namespace {

bool is_pack(const model::CommandSpec& c) { return c.program == "npm" && !c.args.empty() && c.args.front() == "pack"; }

// The folder after --pack-destination, when the command names one.
std::optional<std::string_view> destination_of(const model::CommandSpec& c) {
  for (size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i] == "--pack-destination") return c.args[i + 1];
  return std::nullopt;
}

}  // namespace

model::CommandSpec pack_command(std::string_view rel) {
  return model::CommandSpec("npm", {"pack", "--pack-destination", std::string(kPackFolder)}).in_dir(std::string(rel));
}

std::string pack_output(std::string_view rel) { return out(rel, fmt::format("{}/*.tgz", kPackFolder)); }

bool upgrade_pack(model::Target& target) {
  if (target.stack != model::Stack::node_package) return false;
  auto pack = std::ranges::find_if(target.build, [](const model::CommandSpec& c) {
    return is_pack(c) && c.args.size() == 1;
  });
  if (pack == target.build.end()) return false;
  auto output = std::ranges::find(target.outputs, out(pack->cwd, "*.tgz"));
  if (output == target.outputs.end()) return false;
  *output = pack_output(pack->cwd);
  pack->args = pack_command(pack->cwd).args;
  return true;
}

Status make_pack_folder(const model::CommandSpec& command, const fs::path& workdir) {
  if (!is_pack(command)) return ok();
  const auto destination = destination_of(command);
  if (!destination || *destination != kPackFolder) return ok();
  const fs::path own = workdir / kOwnFolder;
  std::error_code ec;
  if (fs::is_symlink(own, ec))
    return std::unexpected(msg(fmt::format("{} is a link, so Portlark does not make the package's tarball in it. "
                                           "Replace it with a plain folder, then build again.",
                                           own.string())));
  fs::create_directories(workdir / *destination, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return fsx::ignore_all_in(own);
}

}  // namespace pl::detect::stacks::npm
