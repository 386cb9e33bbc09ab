# Helpers that give every box, test binary, fuzz target and benchmark the same shape.
include(GoogleTest)

set(TARNVALE_WARNINGS -Wall -Wextra)
if(TARNVALE_SANITIZE)
  add_compile_options(-fsanitize=${TARNVALE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARNVALE_SANITIZE})
endif()

if(WIN32)
  set(TARNVALE_PLATFORM Win32)
  set(TARNVALE_OTHER_PLATFORM Posix)
  if(CMAKE_CROSSCOMPILING)
    include(${CMAKE_CURRENT_LIST_DIR}/TargetLibraries.cmake)
  endif()
else()
  set(TARNVALE_PLATFORM Posix)
  set(TARNVALE_OTHER_PLATFORM Win32)
endif()

# Collects the C and C++ sources below each folder, keeping only this platform's twins
# (Name_Posix.cpp beside Name_Win32.cpp).
function(tarnvale_collect_sources out)
  set(found)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND found ${files})
  endforeach()
  list(FILTER found EXCLUDE REGEX "_${TARNVALE_OTHER_PLATFORM}\\.(cpp|c)$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tarnvale_box(<target> [ROOM] [EXCLUDE <subfolder>...] [DEPENDS <target>...])
# One static library from the folder of the calling CMakeLists.txt. A box of the installer shows its
# users every header of the installer; a ROOM only those below its own folder, so that a room sees the
# headers of the rooms it links and no others (an include that runs upward fails to build). A room
# whose subfolders are rooms of their own links them all.
function(tarnvale_box target)
  cmake_parse_arguments(BOX "ROOM" "" "EXCLUDE;DEPENDS" ${ARGN})
  tarnvale_collect_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS BOX_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    # A box whose sources have not been written yet still carries its include paths and dependencies.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${TARNVALE_WARNINGS})
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/source)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/installer ${CMAKE_CURRENT_SOURCE_DIR})
  if(BOX_ROOM)
    # The room's folder, linked into a root of its own under its path below installer/.
    set(root ${CMAKE_BINARY_DIR}/rooms/${target})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
  elseif(NOT folder MATCHES "^\\.\\.")
    target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/installer)
  endif()
  target_link_libraries(${target} ${scope} ${BOX_DEPENDS})
endfunction()

# Tests under Wine reach the build machine's folders through its drive Z:.
set(TARNVALE_TEST_PATH_PREFIX "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TARNVALE_TEST_PATH_PREFIX "Z:")
endif()

# tarnvale_test(<target> <folder> DEPENDS <library>...)
# One GoogleTest binary from a folder of tests/, each case registered with CTest. Suites named
# *Concurrency are the ones run again under ThreadSanitizer (label "tsan").
function(tarnvale_test target folder)
  cmake_parse_arguments(TST "" "" "DEPENDS" ${ARGN})
  tarnvale_collect_sources(sources ${folder})
  # Tests of behaviour that only POSIX hosts have (TARNVALE_POSIX_ONLY_TESTS, paths below tests/).
  if(WIN32)
    foreach(posixOnly IN LISTS TARNVALE_POSIX_ONLY_TESTS)
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/${posixOnly})
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${TARNVALE_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${TST_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TARNVALE_SOURCE_DIR="${TARNVALE_TEST_PATH_PREFIX}${CMAKE_SOURCE_DIR}"
    TARNVALE_BINARY_DIR="${TARNVALE_TEST_PATH_PREFIX}${CMAKE_BINARY_DIR}")
  # Cross-built tests list their cases when CTest runs them (under the emulator, if any), so that the
  # build itself never runs a target program.
  set(discovery)
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  if(TARNVALE_SANITIZE STREQUAL "thread")
    gtest_discover_tests(${target} TEST_FILTER "*Concurrency.*" PROPERTIES LABELS tsan
                         DISCOVERY_TIMEOUT 60)
  elseif(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine the build machine's tools are run by the host-command service (tests/CMakeLists.txt).
    set(filter)
    if(TARNVALE_NOT_UNDER_WINE)
      list(JOIN TARNVALE_NOT_UNDER_WINE ":" excluded)
      set(filter TEST_FILTER "-${excluded}")
    endif()
    gtest_discover_tests(${target} ${filter} DISCOVERY_TIMEOUT 60 ${discovery}
                         PROPERTIES FIXTURES_REQUIRED host_commands)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${discovery})
  endif()
endfunction()

if(TARNVALE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
