# Helpers shared by the build's folders.

# halvo_gtest(<target> <sources...>): a GoogleTest program registered with ctest.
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
