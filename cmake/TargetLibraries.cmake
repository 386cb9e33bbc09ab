# The libraries that Debian ships only for the build machine, compiled for a Windows target from their
# Debian source packages (fetched by scripts/setup), and googletest. Each stands under the name that the
# boxes' find_package calls expect; the Find modules of cmake/target answer for them.
set(TARNVALE_TARGET_SOURCES /usr/local/src/tarnvale-target CACHE PATH
    "Folder of the Debian source packages built for the target (scripts/setup)")
set(TARNVALE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "The googletest sources built for the target")
set(src ${TARNVALE_TARGET_SOURCES})
foreach(package bzip2 expat popt libogg libvorbisidec)
  if(NOT EXISTS ${src}/${package}/.fetched)
    message(FATAL_ERROR "The source of ${package} is missing under ${src}: run scripts/setup")
  endif()
endforeach()

# Static libraries only: the programs carry everything they need.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/target)
set(BUILD_SHARED_LIBS OFF)

function(tarnvale_foreign_library target)
  cmake_parse_arguments(LIB "" "" "SOURCES;INCLUDE;DEFINES" ${ARGN})
  add_library(${target} STATIC EXCLUDE_FROM_ALL ${LIB_SOURCES})
  target_include_directories(${target} SYSTEM PUBLIC ${LIB_INCLUDE})
  target_compile_definitions(${target} PRIVATE ${LIB_DEFINES})
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# bzip2
tarnvale_foreign_library(tarnvale_target_bz2 INCLUDE ${src}/bzip2
  SOURCES ${src}/bzip2/blocksort.c ${src}/bzip2/huffman.c ${src}/bzip2/crctable.c ${src}/bzip2/randtable.c
          ${src}/bzip2/compress.c ${src}/bzip2/decompress.c ${src}/bzip2/bzlib.c)
add_library(BZip2::BZip2 ALIAS tarnvale_target_bz2)

# expat, through its own build
set(EXPAT_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_PKGCONFIG OFF CACHE BOOL "" FORCE)
set(EXPAT_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(EXPAT_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${src}/expat/expat ${CMAKE_BINARY_DIR}/target-libraries/expat EXCLUDE_FROM_ALL SYSTEM)
# Debian's patches test "XML_DTD == 1", as its autoconf build defines it; expat's CMake leaves it empty.
set(expat_config ${CMAKE_BINARY_DIR}/target-libraries/expat/expat_config.h)
file(READ ${expat_config} text)
string(REPLACE "#define XML_DTD\n" "#define XML_DTD 1\n" text "${text}")
file(WRITE ${expat_config}.new "${text}")
file(COPY_FILE ${expat_config}.new ${expat_config} ONLY_IF_DIFFERENT)
add_library(EXPAT::EXPAT ALIAS expat)

# popt: a configuration of our own in place of its autoconf run
set(popt_config ${CMAKE_BINARY_DIR}/target-libraries/popt)
file(WRITE ${popt_config}/config.h.new
  "#define PACKAGE \"popt\"\n#define VERSION \"1.19\"\n#define POPT_SYSCONFDIR \"/etc\"\n"
  "#define HAVE_STDINT_H 1\n#define HAVE_UNISTD_H 1\n#define HAVE_STRERROR 1\n"
  "/* Windows has no user and group ids: an exec'd alias never runs with other privileges. */\n"
  "#define getuid() 0\n#define geteuid() 0\n#define getgid() 0\n#define getegid() 0\n")
file(COPY_FILE ${popt_config}/config.h.new ${popt_config}/config.h ONLY_IF_DIFFERENT)
# Windows has no terminal-size ioctl; popt's help then keeps its default width.
if(NOT EXISTS ${popt_config}/sys/ioctl.h)
  file(WRITE ${popt_config}/sys/ioctl.h "/* Windows: no terminal ioctls. */\n")
endif()
tarnvale_foreign_library(popt INCLUDE ${src}/popt/src
  SOURCES ${src}/popt/src/popt.c ${src}/popt/src/poptconfig.c ${src}/popt/src/popthelp.c
          ${src}/popt/src/poptint.c ${src}/popt/src/poptparse.c
  DEFINES HAVE_CONFIG_H)
target_include_directories(popt PRIVATE ${popt_config})
set(POPT_LIBRARY popt CACHE STRING "popt, built for the target" FORCE)

# libogg, through its own build
set(INSTALL_DOCS OFF CACHE BOOL "" FORCE)
set(INSTALL_PKG_CONFIG_MODULE OFF CACHE BOOL "" FORCE)
set(INSTALL_CMAKE_PACKAGE_MODULE OFF CACHE BOOL "" FORCE)
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
add_subdirectory(${src}/libogg ${CMAKE_BINARY_DIR}/target-libraries/libogg EXCLUDE_FROM_ALL SYSTEM)

# Tremor, the integer Vorbis decoder
file(GLOB tremor_sources ${src}/libvorbisidec/*.c)
list(FILTER tremor_sources EXCLUDE REGEX "_example\\.c$")
tarnvale_foreign_library(vorbisidec INCLUDE ${src}/libvorbisidec SOURCES ${tremor_sources})
target_link_libraries(vorbisidec PUBLIC Ogg::ogg)
# Its public headers also as <tremor/...>, where Debian installs them.
file(COPY ${src}/libvorbisidec/ivorbiscodec.h ${src}/libvorbisidec/ivorbisfile.h ${src}/libvorbisidec/config_types.h
     DESTINATION ${CMAKE_BINARY_DIR}/target-libraries/include/tremor)
target_include_directories(vorbisidec SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/target-libraries/include)

# googletest and googlemock
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${TARNVALE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/target-libraries/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gmock gtest_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
unset(src)
