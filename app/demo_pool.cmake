# The demo data pool: varnis_demo_pool makes it through the engine, and the
# build runs it, so that building the application leaves the pool in
# <build>/demo-pool (Data, Data/Grafiken, Data/Symbole, SysData). It is the
# program's default data folder for a run from the build tree and the
# fixture of the application's integration tests.
#
# Table password: the program reads the password of the delivered tables from
# the file "Varnis4.tpw" beside it (the installation's configuration). The
# build writes that file for the demo pool from VARNIS_DEMO_TABLE_PASSWORD,
# the demo pool's own password; a real installation ships its own file.
# Table encryption hides the delivered data from casual readers only: the
# password lies beside the program, so it protects nothing.
set(VARNIS_DEMO_TABLE_PASSWORD "Demo-Pool-26" CACHE STRING
    "Password of the demo pool's delivered tables (12 characters)")
set(VARNIS_DEMO_POOL_DIR ${CMAKE_BINARY_DIR}/demo-pool)
set(VARNIS_TABLE_PASSWORD_FILE ${CMAKE_CURRENT_BINARY_DIR}/Varnis4.tpw)
file(CONFIGURE OUTPUT ${VARNIS_TABLE_PASSWORD_FILE} CONTENT "${VARNIS_DEMO_TABLE_PASSWORD}\n")

add_executable(varnis_demo_pool ${CMAKE_CURRENT_LIST_DIR}/demo/demo_pool_main.cpp)
target_link_libraries(varnis_demo_pool PRIVATE varnis_app korvex_components Qt6::Gui)

add_custom_command(OUTPUT ${VARNIS_DEMO_POOL_DIR}/SysData/VORANK1.RTF
                   COMMAND varnis_demo_pool ${VARNIS_DEMO_POOL_DIR} ${VARNIS_TABLE_PASSWORD_FILE}
                   DEPENDS varnis_demo_pool ${VARNIS_TABLE_PASSWORD_FILE}
                   COMMENT "Making the demo data pool in ${VARNIS_DEMO_POOL_DIR}"
                   VERBATIM)
add_custom_target(varnis_demo_pool_data ALL DEPENDS ${VARNIS_DEMO_POOL_DIR}/SysData/VORANK1.RTF)

if(TARGET varnis_app_tests)
  add_dependencies(varnis_app_tests varnis_demo_pool_data)
  target_compile_definitions(varnis_app_tests PRIVATE
                             VARNIS_DEMO_POOL_DIR="${VARNIS_DEMO_POOL_DIR}"
                             VARNIS_TABLE_PASSWORD_FILE="${VARNIS_TABLE_PASSWORD_FILE}")
endif()
