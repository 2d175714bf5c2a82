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
# zlib: the deflate stream of the PNG writer (pl-package); cairo's has no speed setting. Also the
# deflate of the in-process ZIP writer, on every core.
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
# llama.cpp (pl-llm only): no Debian package; scripts/fetch-llama fetches a
# pinned release and builds its static libraries once, into the user's cache
# folder outside the repository, and prints the build folder.
option(PL_LLM "Build the local model helper pl-llm on llama.cpp" ON)
if(PL_LLM)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-llama
    OUTPUT_VARIABLE PL_LLAMA_OUT RESULT_VARIABLE PL_LLAMA_RC ERROR_VARIABLE PL_LLAMA_ERR)
  string(STRIP "${PL_LLAMA_OUT}" PL_LLAMA_OUT)
  string(REGEX REPLACE ".*\n" "" PL_LLAMA_BUILD "${PL_LLAMA_OUT}")
  if(NOT PL_LLAMA_RC EQUAL 0 OR NOT EXISTS "${PL_LLAMA_BUILD}/src/libllama.a")
    message(WARNING "llama.cpp is not available, so pl-llm is not built: ${PL_LLAMA_ERR}")
    set(PL_LLM OFF)
  else()
    string(REGEX REPLACE "/build-([0-9a-f]+)$" "/src-\\1" PL_LLAMA_SOURCE "${PL_LLAMA_BUILD}")
    add_library(pl_llama INTERFACE)
    target_include_directories(pl_llama SYSTEM INTERFACE ${PL_LLAMA_SOURCE}/include ${PL_LLAMA_SOURCE}/ggml/include)
    target_link_libraries(pl_llama INTERFACE
      ${PL_LLAMA_BUILD}/src/libllama.a ${PL_LLAMA_BUILD}/ggml/src/libggml.a
      ${PL_LLAMA_BUILD}/ggml/src/libggml-cpu.a ${PL_LLAMA_BUILD}/ggml/src/libggml-base.a
      Threads::Threads ${CMAKE_DL_LIBS} m)
  endif()
endif()
