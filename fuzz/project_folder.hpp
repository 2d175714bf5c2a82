#pragma once
// A folder of project files for the targets that run the folder walk on
// their input: made once a process, with the files every input shares,
// rewritten for each input, and removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

class ProjectFolder {
 public:
  ProjectFolder(std::string_view name, std::initializer_list<std::pair<const char*, std::string_view>> files)
      : root_(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    for (const auto& [file, text] : files) put(file, text);
  }
  ~ProjectFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ProjectFolder(const ProjectFolder&) = delete;
  ProjectFolder& operator=(const ProjectFolder&) = delete;

  void put(const fs::path& file, std::string_view text) const {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream out(root_ / file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) std::abort();
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace fuzz
