# GTest for a Windows target: built from source by cmake/TargetLibraries.cmake.
include(FindPackageHandleStandardArgs)
if(TARGET GTest::gtest)
  set(GTest_LIBRARY GTest::gtest)
endif()
find_package_handle_standard_args(GTest REQUIRED_VARS GTest_LIBRARY)
