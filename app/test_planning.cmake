# The planning program for tests (tests/tools, not installed): a library for
# the application's tests, which use it as an object, and the program
# varnis_test_planning, which the process tests start beside varnis4.
if(TARGET varnis_app_tests)
  add_library(varnis_test_planning_program STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/tools/test_planning_program.cpp)
  target_link_libraries(varnis_test_planning_program PUBLIC varnis_app)
  add_executable(varnis_test_planning ${CMAKE_CURRENT_LIST_DIR}/tests/tools/test_planning_main.cpp)
  target_link_libraries(varnis_test_planning PRIVATE varnis_test_planning_program PkgConfig::XCB)
  target_link_libraries(varnis_app_tests PRIVATE varnis_test_planning_program)
  add_dependencies(varnis_app_tests varnis_test_planning)
  target_compile_definitions(varnis_app_tests PRIVATE
                             VARNIS_TEST_PLANNING_EXECUTABLE="$<TARGET_FILE:varnis_test_planning>")
endif()
