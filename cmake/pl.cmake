# pl_add_tests(NAME <exe> LIBS <libs...> [LABELS <labels...>] [WRAPPER <command...>] [SOURCES <files...>])
# One test executable per library area. WRAPPER runs the program (and the
# listing of its cases) through a command, such as scripts/with-keyring for
# tests that need a Secret Service.
#
# A sanitizer build's test program takes about a second to start, more than
# most of its cases take to run, so a program's cases run together: its cases
# are split into shards of about PL_TEST_SHARD_CASES (GoogleTest's own
# sharding), each shard one ctest entry "<exe>/<i>" in one process. Enough
# shards keep both cores of a small machine busy and a failing shard's output
# short; its end names every case that failed. To run some cases of a program:
#   GTEST_FILTER='Suite.*' ctest --test-dir build-test -R '^<exe>/'
# or the program itself with --gtest_filter.
#
# A program whose cases cannot share a process runs one process per case
# (gtest_discover_tests, a ctest entry per case), and says why here:
#   set(PL_TESTS_ONE_PROCESS_EACH_<exe> "<why its cases cannot share a process>")
# A case that fails only after other cases left state behind (environment,
# working folder, a process-wide cache) is a fault of that case, not a reason.
set(PL_TEST_SHARD_CASES 20 CACHE STRING "About how many test cases run in one test process")

# pl_fast_start(<target>): links a program the tests start again and again at a
# fixed address. A sanitizer build of ours holds millions of pointers that the
# loader would relocate at every start of a position-independent program
# (portlark: 8.4 million, 200 MB of relocations). Measured on portlark
# --version: 3.4 s of CPU a start as it was, 2.7 s with packed relative
# relocations (-z pack-relative-relocs), 1.2 s without PIE; so without PIE.
# Only for programs that are never shipped.
function(pl_fast_start target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

function(pl_add_tests)
  cmake_parse_arguments(T "" "NAME" "LIBS;LABELS;WRAPPER;SOURCES" ${ARGN})
  if(NOT PL_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testkit testkit_main GTest::gtest GTest::gmock)
  target_precompile_headers(${T_NAME} REUSE_FROM testkit)
  pl_fast_start(${T_NAME})
  add_dependencies(${T_NAME} pl-probe pl-fake portlark)
  if(T_WRAPPER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
  endif()
  pl_test_entries(${T_NAME} SOURCES ${T_SOURCES} LABELS ${T_LABELS})
endfunction()

# pl_test_entries(<exe> [SOURCES <files...>] [LABELS <labels...>] [PROPERTIES <name value>...])
# The ctest entries of a GoogleTest program, as described above: shards sized
# by the number of cases its sources define, or one entry per case for a
# program with a PL_TESTS_ONE_PROCESS_EACH_<exe> reason.
function(pl_test_entries exe)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;PROPERTIES" ${ARGN})
  if(DEFINED PL_TESTS_ONE_PROCESS_EACH_${exe})
    if(T_LABELS)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
    endif()
    return()
  endif()
  # Counted from the sources: parameterised cases count once, which is close
  # enough to size the shards.
  set(cases 0)
  foreach(src ${T_SOURCES})
    file(STRINGS ${src} found REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
    list(LENGTH found n)
    math(EXPR cases "${cases} + ${n}")
  endforeach()
  math(EXPR shards "(${cases} + ${PL_TEST_SHARD_CASES} - 1) / ${PL_TEST_SHARD_CASES}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(name ${exe}/${i})
    add_test(NAME ${name} COMMAND ${exe})
    # GTEST_FILTER and GTEST_ALSO_RUN_DISABLED_TESTS from the caller's
    # environment pass through; a shard with nothing left to run passes.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
      TIMEOUT 900 ${T_PROPERTIES})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# pl_under_ci(<var>): whether this build is configured under CI (CI=true, as
# .ci/run sets), where a suite that cannot run is a failure, never a skip.
function(pl_under_ci out)
  set(ci "$ENV{CI}")
  string(TOLOWER "${ci}" ci)
  if(ci STREQUAL "" OR ci STREQUAL "0" OR ci STREQUAL "false" OR ci STREQUAL "no")
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

# pl_may_skip(<tests...>): tests that exit 77, with a line saying what is
# missing and how to install it, where a tool they need is not there. CTest
# counts that as skipped, except under CI, where it fails (status 77).
function(pl_may_skip)
  pl_under_ci(ci)
  if(NOT ci)
    set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
