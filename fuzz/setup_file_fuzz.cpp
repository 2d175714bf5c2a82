// Arbitrary bytes as a project's setup file (.toviklabs/portlark.json), read
// as loading and saving read it: the guards, the cleaning and the notes on
// what this version does not read. Nothing may crash; a setup that reads
// writes a text that reads back as the same setup, and no note is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "pl/flow/project_setup.hpp"
#include "project_folder.hpp"

namespace setup = pl::flow::project_setup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ProjectFolder folder("setup_file_fuzz", {});
  folder.put(".toviklabs/portlark.json", std::string_view(reinterpret_cast<const char*>(data), size));
  const setup::FileRead read = setup::read_inner(folder.root());
  if (const auto* failure = std::get_if<setup::ReadFailure>(&read); failure && failure->message.empty()) std::abort();
  if (const auto* noted = std::get_if<setup::Noted>(&read)) {
    for (const auto& note : noted->notes)
      if (note.empty()) std::abort();
    auto again = setup::parse(setup::file_text(noted->setup));
    if (!again || *again != noted->setup) std::abort();
  }
  return 0;
}
