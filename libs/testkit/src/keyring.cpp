#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

std::optional<std::string> keyring_missing() {
  // Reading an account nobody sets asks the Secret Service without changing it.
  auto r = pl::secrets::Keychain().get(fmt::format("testkit{}:probe", getpid()));
  if (r) return std::nullopt;
  std::string text = r.error().display();
  if (text.find("no Secret Service answers") != std::string::npos)
    return "no Secret Service could be started (run the tests through scripts/with-keyring, which needs dbus and "
           "gnome-keyring: scripts/install-deps test installs them): " + text;
  [&] { FAIL() << text; }();
  return std::nullopt;
}

}  // namespace testkit
