#include "testkit/approvals.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pl/library/recipe.hpp"
#include "pl/store/secrets.hpp"

namespace testkit {

Env sharing_approvals(Env env) {
  env.erase("PORTLARK_SECRETS");
  env["-PORTLARK_SECRETS"] = "";
  return env;
}

pl::Context approving_context(const std::filesystem::path& store_root) {
  auto ctx = pl::Context::open_with(store_root, pl::secrets::Secrets::keychain(store_root),
                                    {.online = false, .prune = false});
  if (!ctx) throw std::runtime_error("the store does not open: " + ctx.error().display());
  return std::move(*ctx);
}

Env lasting_secrets(Env env, const std::filesystem::path& config) {
  env["PORTLARK_SECRETS"] = "file";
  env["XDG_CONFIG_HOME"] = std::filesystem::absolute(config).string();
  return env;
}

pl::Context lasting_context(const std::filesystem::path& store_root, const std::filesystem::path& config) {
  pl::secrets::Secrets secrets(store_root / "secret-index.json",
                               std::make_unique<pl::secrets::FileBackend>(
                                   std::filesystem::absolute(config) / "portlark" / "secrets.json"));
  auto ctx = pl::Context::open_with(store_root, std::move(secrets), {.online = false, .prune = false});
  if (!ctx) throw std::runtime_error("the store does not open: " + ctx.error().display());
  return std::move(*ctx);
}

void approve_builds(const std::filesystem::path& store_root, const pl::model::Product& product) {
  pl::Context ctx = approving_context(store_root);
  for (const auto& target : product.targets) {
    auto allowed = pl::recipe::allow(ctx, product, target, std::nullopt);
    ASSERT_TRUE(allowed) << allowed.error().display();
  }
}

}  // namespace testkit
