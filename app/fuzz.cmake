# The fuzz target of the exchange stream reader (only with VARNIS_FUZZ,
# built by scripts/fuzz.sh): the exchange records and their reader, without
# the rest of the application.
if(VARNIS_FUZZ)
  add_library(varnis_app_exchange STATIC ${CMAKE_CURRENT_LIST_DIR}/src/exchange.cpp)
  target_include_directories(varnis_app_exchange PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(varnis_app_exchange PUBLIC varnis_platform_core)
  target_compile_options(varnis_app_exchange PRIVATE -fsanitize=fuzzer-no-link)
  varnis_fuzz_target(NAME exchange_stream_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/exchange_stream_fuzz.cpp
                     LIBRARY varnis_app_exchange)
endif()
