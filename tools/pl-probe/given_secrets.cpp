#include "given_secrets.hpp"

#include <cstdlib>
#include <filesystem>

#include "pl/library/context.hpp"
#include "pl/store/secrets.hpp"

namespace probe {

bool memory_secrets() {
  const char* s = std::getenv("PORTLARK_SECRETS");
  return s && std::string_view(s) == "memory";
}

pl::Result<pl::Context> open_context() {
  const auto root = pl::store::default_root();
  return memory_secrets() ? pl::Context::open_for_tests(root) : pl::Context::open(root);
}

GivenSecrets::GivenSecrets(Args args, pl::secrets::Secrets& secrets) {
  auto given = options(args, "--secret");
  if (given.empty()) return;
  // The file store counts only where the test chose its folder.
  const char* choice = std::getenv("PORTLARK_SECRETS");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const bool own_file = choice && std::string_view(choice) == "file" && config && std::filesystem::path(config).is_absolute();
  if (!memory_secrets() && !own_file) {
    status_ = fail(
        "--secret needs PORTLARK_SECRETS=memory, or =file with XDG_CONFIG_HOME set, so that no test value reaches "
        "the keyring.");
    return;
  }
  std::error_code ec;
  const auto dir = secrets.index_path().parent_path();
  if (dir.filename().string().starts_with("pl-secrets-") && !std::filesystem::exists(dir, ec))
    index_dir_ = dir.string();
  for (const auto& pair : given) {
    auto eq = pair.find('=');
    if (eq == 0 || eq == std::string::npos) {
      status_ = fail("--secret takes ACCOUNT=VALUE.");
      return;
    }
    // A blank value goes to the store as it is, so readers that count it as
    // missing can be tried; the front ends never save one.
    const std::string value = pair.substr(eq + 1);
    const bool blank = value.find_first_not_of(" \t\r\n") == std::string::npos;
    if (auto r = blank ? secrets.backend().set(pair.substr(0, eq), value) : secrets.set(pair.substr(0, eq), value);
        !r) {
      status_ = fail(r.error());
      return;
    }
  }
}

GivenSecrets::~GivenSecrets() {
  std::error_code ec;
  if (index_dir_) std::filesystem::remove_all(*index_dir_, ec);
}

}  // namespace probe
