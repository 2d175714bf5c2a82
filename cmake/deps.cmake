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
# zlib, libyaml, libsodium and PCRE2 are linked from the static archives their
# -dev packages ship: as shared objects each was loaded and relocated at every
# start-up, together about 15 % of `portlark --version`
# (bench/version_vs_git.sh). A rebuild takes up their package updates. Their
# functions are not exported, so a shared library the window loads (GLib, libpng)
# keeps its own copy. Without an archive the shared library stays linked.
function(pl_link_archive target name)
  find_library(PL_ARCHIVE_${name} NAMES lib${name}.a NO_CACHE)
  if(NOT PL_ARCHIVE_${name})
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,lib${name}.a")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${PL_ARCHIVE_${name}}")
  else()
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${PL_ARCHIVE_${name}}"
                                               IMPORTED_LOCATION_RELEASE "${PL_ARCHIVE_${name}}"
                                               IMPORTED_LOCATION_DEBUG "${PL_ARCHIVE_${name}}")
  endif()
endfunction()
pl_link_archive(ZLIB::ZLIB z)
pl_link_archive(PkgConfig::YAML yaml)
pl_link_archive(PkgConfig::SODIUM sodium)
pl_link_archive(PkgConfig::PCRE2 pcre2-8)
# The window's libraries (`scripts/install-deps desktop`); without them the
# build leaves portlark-desktop out. Brotli: the interface files it carries
# (pl-embed packs, the desktop core unpacks). GTK 3 and WebKitGTK 4.1: the
# window itself (pl_desktop_gtk only).
pkg_check_modules(BROTLI IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0)
if(BROTLI_FOUND AND WEBKIT_FOUND)
  set(PL_DESKTOP ON)
elseif(PL_TESTS)
  message(FATAL_ERROR "The tests need the window's libraries: run scripts/install-deps test.")
else()
  set(PL_DESKTOP OFF)
  message(STATUS "portlark-desktop is left out: scripts/install-deps desktop installs GTK, WebKitGTK and Brotli.")
endif()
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
# llama.cpp (pl-llm only): no Debian package. scripts/fetch-llama fetches a
# pinned release and builds its static libraries once, into the user's cache
# folder outside the repository. That is a build step of the targets that link
# pl_llama (pl-llm and its tests), never of configuring: `./run`, which builds
# only portlark, neither waits for it nor needs npm.
option(PL_LLM "Build the local model helper pl-llm on llama.cpp" ON)
if(PL_LLM)
  set(PL_FETCH_LLAMA ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-llama)
  execute_process(COMMAND ${PL_FETCH_LLAMA} --where OUTPUT_VARIABLE PL_LLAMA_BUILD
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE PL_LLAMA_RC)
  if(NOT PL_LLAMA_RC EQUAL 0 OR PL_LLAMA_BUILD STREQUAL "")
    message(FATAL_ERROR "scripts/fetch-llama --where failed; configure with -DPL_LLM=OFF to leave pl-llm out.")
  endif()
  string(REGEX REPLACE "/build-([0-9a-f]+)$" "/src-\\1" PL_LLAMA_SOURCE "${PL_LLAMA_BUILD}")
  set(PL_LLAMA_LIBS ${PL_LLAMA_BUILD}/src/libllama.a ${PL_LLAMA_BUILD}/ggml/src/libggml.a
      ${PL_LLAMA_BUILD}/ggml/src/libggml-cpu.a ${PL_LLAMA_BUILD}/ggml/src/libggml-base.a)
  # Runs once: the script's own stamp is the output, so a later build sees it done.
  add_custom_command(OUTPUT ${PL_LLAMA_BUILD}/.portlark-built BYPRODUCTS ${PL_LLAMA_LIBS}
    COMMAND sh -c "exec \"$0\" >/dev/null" ${PL_FETCH_LLAMA}
    COMMENT "llama.cpp for pl-llm"
    USES_TERMINAL VERBATIM)
  add_custom_target(pl_llama_built DEPENDS ${PL_LLAMA_BUILD}/.portlark-built)
  add_library(pl_llama INTERFACE)
  target_include_directories(pl_llama SYSTEM INTERFACE ${PL_LLAMA_SOURCE}/include ${PL_LLAMA_SOURCE}/ggml/include)
  target_link_libraries(pl_llama INTERFACE ${PL_LLAMA_LIBS} Threads::Threads ${CMAKE_DL_LIBS} m)
  add_dependencies(pl_llama pl_llama_built)
endif()
