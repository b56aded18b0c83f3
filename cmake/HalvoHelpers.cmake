# Helpers shared by the build's folders.

# Cross builds compile GoogleTest from Debian's sources (libgtest-dev ships them in
# /usr/src/googletest) for the target and link it into every test program as halvo_gtest_main.
if(CMAKE_CROSSCOMPILING AND HALVO_TESTS AND NOT TARGET halvo_gtest_main)
  set(HALVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS ${HALVO_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${HALVO_GTEST_SOURCE} (libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # GoogleTest uses the Win32 primitives on Windows.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${HALVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(halvo_gtest_main INTERFACE)
  target_link_libraries(halvo_gtest_main INTERFACE gtest gtest_main gmock)
endif()

# halvo_gtest(<target> <sources...>): a GoogleTest program registered with ctest. Cross builds
# register the whole program as one test, which ctest runs through the emulator (wine).
function(halvo_gtest target)
  add_executable(${target} ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    target_link_libraries(${target} PRIVATE halvo_gtest_main)
    add_test(NAME ${target} COMMAND ${target})
  else()
    find_package(GTest REQUIRED)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# halvo_plugin_under_test(<target> <path>): a built plug-in of any format (its binary, bundle or
# identifier as host::openPlugin takes it) that the format-neutral black-box suites run over.
function(halvo_plugin_under_test target path)
  set_property(GLOBAL APPEND PROPERTY HALVO_PLUGINS_UNDER_TEST "${path}")
  set_property(GLOBAL APPEND PROPERTY HALVO_PLUGIN_TARGETS_UNDER_TEST ${target})
endfunction()
