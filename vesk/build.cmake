# vesk build: sources and tests.
if(WIN32)
  set(_vesk_build_system build_system_win32.cpp build_threads_win32.cpp)
else()
  set(_vesk_build_system build_system_posix.cpp build_threads_posix.cpp)
endif()
# The builder without its command line, for the verb and the tests.
add_library(vesk_build STATIC
  build_cache.cpp
  build_crc.cpp
  build_hash.cpp
  build_index.cpp
  build_output.cpp
  build_package.cpp
  build_pipeline.cpp
  index_deflate.cpp
  ${_vesk_build_system}
)
# The built-in deflate, for the index and the files, and the files that see its headers (every
# other file sees the system zlib's).
add_library(vesk_builtin_deflate OBJECT index_deflate_resumable.cpp block_deflate.cpp)
target_include_directories(vesk_builtin_deflate BEFORE PRIVATE
  ${PROJECT_SOURCE_DIR}/third_party/zlib ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_builtin_deflate PRIVATE vesker_core)  # its headers only
target_compile_definitions(vesk_builtin_deflate PRIVATE Z_PREFIX ZLIB_CONST z_errmsg=vesk_zlib_errmsg)
target_sources(vesk_build PRIVATE
  $<TARGET_OBJECTS:vesk_builtin_deflate> $<TARGET_OBJECTS:vesk_zlib_deflate>)
target_include_directories(vesk_build PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(vesk_build PUBLIC vesker_core vesker_platform ZLIB::ZLIB)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(vesk_build PUBLIC Threads::Threads)
endif()

target_sources(vesk PRIVATE build_command.cpp)
target_link_libraries(vesk PRIVATE vesk_build vesker_core vesker_platform vesk_tool_common vesk_cli11)

if(VESK_BUILD_TESTS)
  add_executable(vesk_build_e2e_tests ${PROJECT_SOURCE_DIR}/tests/build/build_test.cc)
  target_compile_definitions(vesk_build_e2e_tests PRIVATE
    VESKER_PATH="$<TARGET_FILE:vesker>" VESK_PATH="$<TARGET_FILE:vesk>")
  # The library too, for a cache rewritten to describe a package damaged behind its back.
  target_link_libraries(vesk_build_e2e_tests PRIVATE vesk_build vesk_test_support GTest::gtest_main)
  add_dependencies(vesk_build_e2e_tests vesker vesk)
  gtest_discover_tests(vesk_build_e2e_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 900 LABELS build)

  add_executable(vesk_build_unit_tests build_unit_test.cc build_pipeline_test.cc
    index_deflate_test.cc)
  target_link_libraries(vesk_build_unit_tests PRIVATE vesk_build vesk_test_support GTest::gtest_main)
  gtest_discover_tests(vesk_build_unit_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS build)
endif()
