#include "testkit/kinds.hpp"

namespace testkit {

std::string destination_kinds() {
  return "github-releases, gitlab-releases, vercel, netlify, cloudflare, npm, crates-io, pypi, homebrew, scoop, "
         "winget, docker, server, bucket, command, this-mac, firefox, chrome-web-store, edge-addons, app-store, "
         "testflight, mac-app-store, google-play, microsoft-store, announce";
}

}  // namespace testkit
