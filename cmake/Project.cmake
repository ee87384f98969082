# Helpers every folder uses to declare its targets.
#
# PROJECT_VARIANT picks what a build tree is for:
#   test     - Debug with AddressSanitizer and UndefinedBehaviorSanitizer; unit, e2e and interop tests
#   release  - optimised programs, the demonstration and the benchmarks
#   fuzz     - clang with libFuzzer; only the fuzz targets (and what they link) are built
#   tsan     - ThreadSanitizer; only the targets declared with project_tsan_test
# Libraries are declared in every variant but built only when something in the variant needs them.

set(PROJECT_VARIANT "test" CACHE STRING "test, release, fuzz or tsan")
set_property(CACHE PROJECT_VARIANT PROPERTY STRINGS test release fuzz tsan)

set(PROJECT_TEST_TIMEOUT 600 CACHE STRING "Seconds before CTest stops one test")

# The environment of every test: the start-up guard of the Python peers (tests/pyguard) on
# PYTHONPATH, so that no Python a test starts can load the system's TLS and crypto library. A test
# declared with add_test gives its ENVIRONMENT property this value (or adds its own to it).
set(PROJECT_TEST_ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/pyguard")
set(PROJECT_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs in the tests")

# Output folders that tests and scripts can rely on.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# GCC's undefined group leaves out float-cast-overflow (a double outside the range of the integer it
# is converted to), so the test variant names it; the fuzz variant names it as well, so that both
# check the same things whichever compiler's group holds it.
if(PROJECT_VARIANT STREQUAL "test")
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
elseif(PROJECT_VARIANT STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(PROJECT_VARIANT STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz variant needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# Libraries are built on demand outside the test and release variants.
if(PROJECT_VARIANT STREQUAL "test" OR PROJECT_VARIANT STREQUAL "release")
  set(_project_exclude "")
else()
  set(_project_exclude EXCLUDE_FROM_ALL)
endif()

# Collects the C and C++ sources below DIR, leaving out paths that match any EXCLUDE regex.
function(_project_sources out dir)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(e IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${e}")
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# project_library(<target> [DIRS d...] [EXCLUDE regex...] [LIBS l...] [OUTPUT_NAME n])
# A static library of every source below DIRS (default: the calling folder). Files named main.cpp
# and folders called fuzz/ are left out: they belong to programs and fuzz targets.
function(project_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "DIRS;EXCLUDE;LIBS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(all)
  foreach(d IN LISTS A_DIRS)
    _project_sources(s ${d} EXCLUDE "/main\\.cpp$" "/fuzz/" ${A_EXCLUDE})
    list(APPEND all ${s})
  endforeach()
  if(all)
    add_library(${target} STATIC ${_project_exclude} ${all})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  else()
    # Nothing written yet: an interface target keeps the dependants linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_LIBS})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
endfunction()

# project_program(<target> SOURCES s... [LIBS l...])
function(project_program target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${_project_exclude} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
endfunction()

# project_module(<target> SOURCES s... [LIBS l...]): a shared library that the system loads at run
# time by absolute path (the outside-library stand-ins, the JNI export). Built into <build>/lib.
function(project_module target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${_project_exclude} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" POSITION_INDEPENDENT_CODE ON)
endfunction()

# project_test(<name> SOURCES s... [LIBS l...] [LABELS unit|e2e|interop|slow...] [ENV k=v...])
# One GoogleTest executable registered as one CTest test (test variant only). Tests get
# PROJECT_SOURCE_DIR and PROJECT_BINARY_DIR in their environment, and a temporary folder of their own.
function(project_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;ENV;DEPENDS" ${ARGN})
  if(NOT PROJECT_VARIANT STREQUAL "test")
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${PROJECT_TEST_TIMEOUT}
    ENVIRONMENT "${PROJECT_TEST_ENVIRONMENT};PROJECT_SOURCE_DIR=${PROJECT_SOURCE_DIR};PROJECT_BINARY_DIR=${PROJECT_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;${A_ENV}")
endfunction()

# project_fuzzer(<name> SOURCES s... [LIBS l...] [CORPUS dir]) (fuzz variant only)
# A libFuzzer target, run by CTest for PROJECT_FUZZ_SECONDS from its seed corpus.
function(project_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT PROJECT_VARIANT STREQUAL "fuzz")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${PROJECT_FUZZ_SECONDS} -rss_limit_mb=2048
                   -timeout=10 -print_final_stats=1 ${work} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;slow" TIMEOUT ${PROJECT_TEST_TIMEOUT}
                       ENVIRONMENT "${PROJECT_TEST_ENVIRONMENT}")
endfunction()

# project_tsan_test(<name> SOURCES s... [LIBS l...]) (tsan variant only)
function(project_tsan_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PROJECT_VARIANT STREQUAL "tsan")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "tsan" TIMEOUT ${PROJECT_TEST_TIMEOUT}
                       ENVIRONMENT "${PROJECT_TEST_ENVIRONMENT};TSAN_OPTIONS=halt_on_error=1")
endfunction()

# project_benchmark(<name> SOURCES s... [LIBS l...]) (release variant only)
function(project_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PROJECT_VARIANT STREQUAL "release")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# Adds every folder below <dir> that holds a CMakeLists.txt (tests/, bench/, tools/ and
# platform/outside/ grow by adding folders, never by editing a shared list).
function(project_add_subfolders dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()
