#pragma once
// Every platform's icons from one square PNG of at least 1024 pixels: the
// Mac's .icns, Android's launcher icons and Play Store picture, a browser
// extension's four sizes, a web page's favicons and touch icon, the App
// Store's opaque icon and the Chrome Web Store's promotional tile. All drawn
// in this process on every machine: each size is resampled from the source
// once, and the .icns is packed from the iconset's pictures (icns.hpp).

#include <filesystem>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"

namespace pl::package::icons {

namespace fs = std::filesystem;

// The icon job's work: the 16 files it made below `out` (Android, Play
// Store, Chrome and web icons, then the .icns, the App Store icon and the
// tile). The iconset folder it packs stays in `out`. A source that is not a
// square PNG of at least 1024 pixels is refused before anything is written.
Result<std::vector<fs::path>> icon_set(const jobs::JobCtx& job, const fs::path& source, const fs::path& out);

// The PNG at `source` laid onto white and written to `dest` as 8-bit RGB
// without alpha; reading and encoding fail with "picture: {}".
Status write_opaque_rgb(const fs::path& source, const fs::path& dest);

// The 440 by 280 promotional tile: a soft gradient with the icon at its
// centre, unscaled; failures read "picture: {}".
Status promo_tile(const fs::path& icon, const fs::path& dest);

}  // namespace pl::package::icons
