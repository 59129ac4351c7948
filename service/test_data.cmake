# The fixture files of the service tests (an ORDER.INI among them).
if(TARGET varnis_service_tests)
  target_compile_definitions(varnis_service_tests PRIVATE
                             SERVICE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endif()
