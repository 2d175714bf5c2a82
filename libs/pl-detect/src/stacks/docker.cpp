// Container images (Dockerfile), tagged after the folder.
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/store/names.hpp"

namespace pl::detect::stacks {

void docker(Acc& acc, const Dir& dir) {
  acc.stack(model::Stack::docker);
  const std::string tag = store::slug(folder_name(dir.folder)) + ":latest";
  acc.target("docker-image", dir.rel_dir,
             target("docker-image", "Container image", model::Platform::api, model::Stack::docker,
                    {model::CommandSpec("docker", {"build", "-t", tag, "."}).in_dir(dir.rel_dir)}, {}));
}

}  // namespace pl::detect::stacks
