# brivex_module(NAME FOLDER SOURCES ... [LIBS ...])
# Builds the plug-in library lib<NAME>.so into ${BRIVEX_MODULE_DIR}/<FOLDER>,
# where the host loads it by name; tests link the same target directly.
function(brivex_module name)
  cmake_parse_arguments(M "" "FOLDER" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PUBLIC brivexhost ${M_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${BRIVEX_MODULE_DIR}/${M_FOLDER}
    BUILD_RPATH "${CMAKE_BINARY_DIR}/host;${BRIVEX_MODULE_DIR}/${M_FOLDER}")
  set_property(GLOBAL APPEND PROPERTY BRIVEX_ALL_MODULES ${name})
endfunction()

# The time an end-to-end script test may take. A script runs brivex dozens of
# times; on a loaded two-core machine one can take several times its usual
# minutes, and the limit is only there to end a hang.
set(BRIVEX_SCRIPT_TIMEOUT 1200)

# brivex_test(NAME SOURCES ... [LIBS ...]): a GoogleTest executable run by ctest.
function(brivex_test name)
  if(NOT BRIVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE brivexhost GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    BRIVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BRIVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Window tests share one display, where focus is one thing: they run one
  # at a time. Tests of the suite OwnDisplayTest need a display no other
  # test uses (real pointer clicks, screenshots at a given screen size): a
  # script starts one for them (tests/small_screens_display_test.sh), so
  # they are not run on the shared one.
  set(_lock "")
  set(_filter "")
  if("display" IN_LIST T_LABELS)
    set(_lock RESOURCE_LOCK display)
    set(_filter TEST_FILTER "-OwnDisplayTest.*")
  endif()
  # A page test loads dozens of pages in Chromium, which takes minutes on a
  # machine busy with other work: the time limit of the scripts, which only
  # ends a run gone wrong.
  set(_timeout "")
  if("chromium" IN_LIST T_LABELS)
    set(_timeout TIMEOUT ${BRIVEX_SCRIPT_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${_filter} PROPERTIES LABELS "${T_LABELS}" ${_lock} ${_timeout})
endfunction()
