# corvane_library(NAME GLOBS <patterns...> DEPS <targets...>)
# A module library from the sources matching its patterns (relative to core/src).
# A module with no sources yet becomes an interface library, so dependents still configure.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "GLOBS;DEPS" ${ARGN})
  set(patterns "")
  foreach(g IN LISTS ARG_GLOBS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${g}")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/core/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvane_tests(DIR <folder> [PREFIX <name>] LIBS <targets...>)
# One GoogleTest executable per *_test.cpp file in the folder, named <prefix>_<stem> (the prefix
# defaults to the folder), each test registered with CTest.
function(corvane_tests)
  cmake_parse_arguments(ARG "" "DIR;PREFIX" "LIBS" ${ARGN})
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX "${ARG_DIR}")
  endif()
  file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    set(exe "${ARG_PREFIX}_${stem}")
    string(REPLACE "/" "_" exe "${exe}")
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${exe} PRIVATE
      CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      CORVANE_CLI_PATH="$<TARGET_FILE:corvane-cli>")
    # A test that opens the default order journal writes under the build folder, never into
    # the home of whoever runs the tests.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 180
                         ENVIRONMENT "XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state")
  endforeach()
endfunction()
