# One library target per folder. A folder's public headers stand directly in
# it, its code (every *.cpp) in its src/ subfolder; its tests are tests/*.cpp,
# built into one test program and registered with CTest under the folder's
# label.
#
#   varnis_folder(TARGET name LABEL label [DEPS target...] [TEST_DEPS target...] [QT_TESTS])
#
# QT_TESTS links the test program with the Qt test main (offscreen platform,
# fixed font, QApplication); otherwise the plain test main is used. Both point
# HOME, XDG_* and TMPDIR at a fresh temporary folder before any test runs.
function(varnis_folder)
  cmake_parse_arguments(F "QT_TESTS" "TARGET;LABEL" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(_sources)
    add_library(${F_TARGET} STATIC ${_sources})
    target_include_directories(${F_TARGET} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${F_TARGET} PUBLIC ${F_DEPS})
  else()
    # A folder whose code is still all in headers.
    add_library(${F_TARGET} INTERFACE)
    target_include_directories(${F_TARGET} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${F_TARGET} INTERFACE ${F_DEPS})
  endif()

  if(VARNIS_BUILD_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(_tests)
      set(_test_target ${F_TARGET}_tests)
      add_executable(${_test_target} ${_tests})
      if(F_QT_TESTS)
        set(_main varnis_qt_test_main)
      else()
        set(_main varnis_test_main)
      endif()
      target_link_libraries(${_test_target} PRIVATE ${F_TARGET} ${F_TEST_DEPS} ${_main}
                            GTest::gtest GTest::gmock)
      varnis_embed_version(${_test_target})
      gtest_discover_tests(${_test_target}
                           PROPERTIES LABELS ${F_LABEL}
                           DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# Compiles the product's version block into an executable (see
# platform/core/version_block.h for its layout).
function(varnis_embed_version target)
  set(_flags 0)
  if(VARNIS_PRERELEASE)
    math(EXPR _flags "${_flags} | 2")
  endif()
  if(VARNIS_PRIVATE_BUILD)
    math(EXPR _flags "${_flags} | 8")
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    math(EXPR _flags "${_flags} | 1")
  endif()
  set(VARNIS_VERSION_FLAGS ${_flags})
  set(VARNIS_VERSION_TEXT_BYTES "")
  string(LENGTH "${PROJECT_VERSION}" _len)
  math(EXPR _last "${_len} - 1")
  foreach(_i RANGE ${_last})
    string(SUBSTRING "${PROJECT_VERSION}" ${_i} 1 _ch)
    string(APPEND VARNIS_VERSION_TEXT_BYTES "'${_ch}', ")
  endforeach()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_block.cpp.in ${_out} @ONLY)
  target_sources(${target} PRIVATE ${_out})
  target_link_libraries(${target} PRIVATE varnis_platform_core)
endfunction()
