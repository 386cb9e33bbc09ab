# EXPAT for a Windows target: built from source by cmake/TargetLibraries.cmake.
include(FindPackageHandleStandardArgs)
if(TARGET EXPAT::EXPAT)
  set(EXPAT_LIBRARY EXPAT::EXPAT)
endif()
find_package_handle_standard_args(EXPAT REQUIRED_VARS EXPAT_LIBRARY)
