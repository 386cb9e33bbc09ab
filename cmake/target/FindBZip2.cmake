# BZip2 for a Windows target: built from source by cmake/TargetLibraries.cmake.
include(FindPackageHandleStandardArgs)
if(TARGET BZip2::BZip2)
  set(BZip2_LIBRARY BZip2::BZip2)
endif()
find_package_handle_standard_args(BZip2 REQUIRED_VARS BZip2_LIBRARY)
