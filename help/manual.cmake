# The manual: German HTML pages (help/manual/) compiled by qhelpgenerator
# into a Qt Help collection, varnis4.qhc with its varnis4.qch, which the
# program shows in its help browser (help/manual.h). The pair is built into
# VARNIS_MANUAL_DIR; a program that shows the manual calls
# varnis_deploy_manual(<target>) so that the pair lies beside its executable.
find_package(Qt6 REQUIRED COMPONENTS Help)
find_program(VARNIS_QHELPGENERATOR qhelpgenerator
             HINTS /usr/lib/qt6/libexec /usr/lib/qt6/bin REQUIRED)

set(VARNIS_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual CACHE INTERNAL "Folder of the built manual")
file(GLOB _manual_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/manual/*)
add_custom_command(
  OUTPUT ${VARNIS_MANUAL_DIR}/varnis4.qhc ${VARNIS_MANUAL_DIR}/varnis4.qch
  COMMAND ${CMAKE_COMMAND} -E rm -f ${VARNIS_MANUAL_DIR}/varnis4.qhc ${VARNIS_MANUAL_DIR}/varnis4.qch
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/manual ${VARNIS_MANUAL_DIR}
  COMMAND ${VARNIS_QHELPGENERATOR} ${VARNIS_MANUAL_DIR}/varnis4.qhcp -o ${VARNIS_MANUAL_DIR}/varnis4.qhc
  DEPENDS ${_manual_sources}
  COMMENT "Building the manual (Qt Help collection)"
  VERBATIM)
add_custom_target(varnis_manual ALL DEPENDS ${VARNIS_MANUAL_DIR}/varnis4.qhc)

target_link_libraries(varnis_help PUBLIC Qt6::Help)
if(TARGET varnis_help_tests)
  add_dependencies(varnis_help_tests varnis_manual)
  target_compile_definitions(varnis_help_tests PRIVATE
                             VARNIS_TEST_MANUAL_DIR="${VARNIS_MANUAL_DIR}")
endif()

# Copies the manual beside the executable of `target` after each build.
function(varnis_deploy_manual target)
  add_dependencies(${target} varnis_manual)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${VARNIS_MANUAL_DIR}/varnis4.qhc ${VARNIS_MANUAL_DIR}/varnis4.qch
            $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
