# Every outside library comes from a Debian package; see scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Info.plist in XML and binary form (pl-detect).
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# YAML of release configuration files, event API only (pl-detect).
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
# cairo: the 2-D rasterizer and PNG reading and writing (pl-package).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# zlib: the deflate stream of the PNG writer (pl-package); cairo's has no speed setting.
find_package(ZLIB REQUIRED)
# Brotli: the interface files carried by portlark-desktop (pl-embed packs, the desktop core unpacks).
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# GTK 3 and WebKitGTK 4.1: the desktop window (pl_desktop_gtk only).
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0)
# Linux-PAM: the owner check before an approval at the terminal (pl-cli).
find_path(PAM_INCLUDE_DIR security/pam_appl.h REQUIRED)
find_library(PAM_LIBRARY pam REQUIRED)
# toml++ header-only (pl-detect); the packaged shared library is not linked.
find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
if(PL_TESTS)
  find_package(GTest REQUIRED)
  # Loopback web servers of the test kit: Debian builds cpp-httplib as a
  # library with OpenSSL, and its flags must match that build.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
