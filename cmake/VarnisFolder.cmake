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
    # A fuzz build instruments every library so that coverage reaches the
    # code a fuzz target calls through it.
    if(VARNIS_FUZZ)
      target_compile_options(${F_TARGET} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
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

include(${CMAKE_CURRENT_LIST_DIR}/VersionTexts.cmake)

# A C++ string literal holding text.
function(varnis_cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A libFuzzer target (only with VARNIS_FUZZ): the program is built from one
# source with the fuzzer's main and links the given library, whose own code
# is instrumented so that the fuzzer sees its coverage.
#
#   varnis_fuzz_target(NAME name SOURCE file LIBRARY target)
function(varnis_fuzz_target)
  cmake_parse_arguments(Z "" "NAME;SOURCE;LIBRARY" "" ${ARGN})
  if(NOT VARNIS_FUZZ)
    return()
  endif()
  add_executable(${Z_NAME} ${Z_SOURCE})
  target_link_libraries(${Z_NAME} PRIVATE ${Z_LIBRARY})
  target_compile_options(${Z_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${Z_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# Compiles the product's version block into an executable (see
# platform/core/version_block.h for its layout, VersionTexts.cmake for its
# texts).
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
  foreach(_part MAJOR MINOR PATCH TWEAK)
    set(_v_${_part} "${PROJECT_VERSION_${_part}}")
    if(_v_${_part} STREQUAL "")
      set(_v_${_part} 0)
    endif()
  endforeach()
  set(VARNIS_VERSION_MAJOR ${_v_MAJOR})
  set(VARNIS_VERSION_MINOR ${_v_MINOR})
  set(VARNIS_VERSION_RELEASE ${_v_PATCH})
  set(VARNIS_VERSION_BUILD ${_v_TWEAK})

  get_target_property(_file ${target} OUTPUT_NAME)
  if(NOT _file)
    set(_file ${target})
  endif()
  set(VARNIS_VERSION_PROGRAM ${_file})
  varnis_version_row(${target} _description _comments)
  # Key and value of each text, in the order of the classic string table.
  set(_texts
    CompanyName "${VARNIS_COMPANY_NAME}"
    FileDescription "${_description}"
    FileVersion "${PROJECT_VERSION}"
    InternalName "${target}"
    LegalCopyright "${VARNIS_LEGAL_COPYRIGHT}"
    OriginalFilename "${_file}"
    ProductName "${PROJECT_NAME}"
    ProductVersion "${PROJECT_VERSION}"
    Comments "${_comments}")
  set(VARNIS_VERSION_TEXT_ROWS "")
  list(LENGTH _texts _count)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE 0 ${_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _texts ${_i} _key)
    list(GET _texts ${_j} _value)
    varnis_cxx_literal("${_key}" _key)
    varnis_cxx_literal("${_value}" _value)
    string(APPEND VARNIS_VERSION_TEXT_ROWS "    {${_key}, ${_value}},\n")
  endforeach()

  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_block.cpp.in ${_out} @ONLY)
  target_sources(${target} PRIVATE ${_out})
  target_link_libraries(${target} PRIVATE varnis_platform_core)
endfunction()

# Compiles every public header of the folders under one part of the tree
# (every folder below ${PROJECT_SOURCE_DIR}/<ROOT> that the build adds) in a
# single translation unit, built with the default target. Two headers that
# define the same name, or a header that cannot stand on its own, then break
# the build. Call it after the folders have been added.
#
#   varnis_header_check(TARGET name ROOT folder)
function(varnis_header_check)
  cmake_parse_arguments(H "" "TARGET;ROOT" "" ${ARGN})
  set(_root ${PROJECT_SOURCE_DIR}/${H_ROOT})
  get_property(_folders DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(_includes "")
  set(_deps "")
  foreach(_folder IN LISTS _folders)
    cmake_path(IS_PREFIX _root ${_folder} NORMALIZE _inside)
    if(NOT _inside)
      continue()
    endif()
    file(GLOB _headers CONFIGURE_DEPENDS ${_folder}/*.h)
    list(SORT _headers)
    foreach(_header IN LISTS _headers)
      file(RELATIVE_PATH _name ${PROJECT_SOURCE_DIR} ${_header})
      string(APPEND _includes "#include \"${_name}\"\n")
    endforeach()
    # The folder's library brings the include paths its headers need.
    get_property(_targets DIRECTORY ${_folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(STATIC|SHARED|INTERFACE)_LIBRARY$")
        list(APPEND _deps ${_target})
      endif()
    endforeach()
  endforeach()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${H_TARGET}.cpp)
  file(CONFIGURE OUTPUT ${_out}
       CONTENT "// Generated by varnis_header_check: every public header of ${H_ROOT}/.\n${_includes}"
       @ONLY)
  add_library(${H_TARGET} OBJECT ${_out})
  target_link_libraries(${H_TARGET} PRIVATE ${_deps})
endfunction()
