# The program Varnis4; its entry point is kept out of src/ so that the
# library the tests link holds everything but main().
add_executable(varnis4 ${CMAKE_CURRENT_SOURCE_DIR}/program/main.cpp)
target_link_libraries(varnis4 PRIVATE varnis_app)
varnis_embed_version(varnis4)
# The manual (varnis4.qhc, varnis4.qch) lies beside the program.
varnis_deploy_manual(varnis4)

if(TARGET varnis_app_tests)
  # The process test runs the real program.
  add_dependencies(varnis_app_tests varnis4)
  target_compile_definitions(varnis_app_tests PRIVATE VARNIS4_EXECUTABLE="$<TARGET_FILE:varnis4>"
                             VARNIS4_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/varnis4-xvfb.png")
endif()
