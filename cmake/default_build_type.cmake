# The build type of a configure that names none, read before project() so
# that CMake's own default (an empty build type: no optimisation, and so no
# hardening, cmake/hardening.cmake) never takes hold. A single-config build
# without CMAKE_BUILD_TYPE, and without the compile flags of its own that a
# user gives in CMAKE_CXX_FLAGS or CXXFLAGS, is a Release build: what a user
# who follows the README's commands without the build type gets is then the
# same hardened program that the packages ship. A build type the user names
# (CMAKE_BUILD_TYPE on the command line or in the environment, even empty)
# is kept. So are the user's own flags: Release would put its -O3 -DNDEBUG
# after them, so with those flags and no build type none is chosen.
# Multi-config generators (Visual Studio, Ninja Multi-Config) choose the
# configuration at build time and are left alone.
get_property(ppc405_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT ppc405_multi_config AND NOT DEFINED CACHE{CMAKE_BUILD_TYPE} AND NOT DEFINED ENV{CMAKE_BUILD_TYPE})
  if("$CACHE{CMAKE_CXX_FLAGS}" STREQUAL "" AND "$ENV{CXXFLAGS}" STREQUAL "")
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type: Release (the default), RelWithDebInfo, Debug, MinSizeRel or None")
    set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Release RelWithDebInfo Debug MinSizeRel None)
    message(STATUS "No CMAKE_BUILD_TYPE given: building Release")
  else()
    message(STATUS "No CMAKE_BUILD_TYPE given, but compile flags: built with those alone, unhardened")
  endif()
endif()
unset(ppc405_multi_config)
