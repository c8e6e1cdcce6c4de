# vesk serve: sources and tests.
find_package(Threads REQUIRED)

# The core knows no HTTP library and no operating system: the URL's entry, content types,
# validators and ranges, the error pages, the package holder, the cache of inflated entries and
# the stream of a large one.
add_library(vesk_serve_core STATIC
  http_content_type.cpp
  http_etag.cpp
  http_response.cpp
  serve_entry_cache.cpp
  serve_entry_stream.cpp
  serve_holder.cpp
  serve_pages.cpp
  serve_url.cpp
)
target_include_directories(vesk_serve_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_serve_core PUBLIC vesk_reader Threads::Threads)

# The server over Boost.Beast and Boost.Asio, and the system calls it needs.
if(WIN32)
  set(_vesk_serve_system serve_system_win32.cpp)
else()
  set(_vesk_serve_system serve_system_posix.cpp)
endif()
add_library(vesk_serve STATIC serve_server.cpp serve_connection.cpp ${_vesk_serve_system})
target_link_libraries(vesk_serve PUBLIC vesk_serve_core PRIVATE vesk_boost)
if(WIN32)
  target_link_libraries(vesk_serve PRIVATE shell32 ws2_32)
endif()

target_sources(vesk PRIVATE serve_command.cpp)
target_link_libraries(vesk PRIVATE vesk_serve vesk_tool_common vesk_cli11)

if(VESK_BUILD_TESTS)
  add_executable(vesk_serve_unit_tests
    serve_http_test.cc serve_url_test.cc serve_pages_test.cc serve_holder_test.cc
    serve_entry_test.cc)
  target_compile_definitions(vesk_serve_unit_tests PRIVATE VESKER_PATH="$<TARGET_FILE:vesker>")
  target_link_libraries(vesk_serve_unit_tests PRIVATE vesk_serve_core vesk_test_support
                        GTest::gtest_main)
  add_dependencies(vesk_serve_unit_tests vesker)
  gtest_discover_tests(vesk_serve_unit_tests TEST_PREFIX "serve." DISCOVERY_TIMEOUT 30)
endif()

if(VESK_BUILD_TESTS)
  add_library(vesk_serve_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/serve/serve_process.cpp)
  target_include_directories(vesk_serve_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/serve)
  target_compile_definitions(vesk_serve_test_support PUBLIC VESK_PATH="$<TARGET_FILE:vesk>")

  add_executable(vesk_serve_e2e_tests serve_e2e_test.cc)
  target_compile_definitions(vesk_serve_e2e_tests PRIVATE VESKER_PATH="$<TARGET_FILE:vesker>")
  target_link_libraries(vesk_serve_e2e_tests PRIVATE vesk_serve_test_support vesk_test_support
                        vesk_reader vesk_httplib GTest::gtest_main)
  add_dependencies(vesk_serve_e2e_tests vesk vesker)
  gtest_discover_tests(vesk_serve_e2e_tests TEST_PREFIX "serve." DISCOVERY_TIMEOUT 30)
endif()

if(VESK_BUILD_TESTS)
  # Headless Chromium shows the example site from vesk serve; the screenshot stays in
  # <build>/tests/serve.
  add_test(NAME serve_browser
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/serve/browser_test.py $<TARGET_FILE:vesker>
            $<TARGET_FILE:vesk> ${PROJECT_SOURCE_DIR}/examples/site/site.hhp
            ${CMAKE_BINARY_DIR}/tests/serve)
  set_tests_properties(serve_browser PROPERTIES TIMEOUT 180)
endif()

if(VESK_BUILD_TESTS)
  add_executable(vesk_serve_load_tests serve_load_test.cc)
  target_compile_definitions(vesk_serve_load_tests PRIVATE VESKER_PATH="$<TARGET_FILE:vesker>")
  target_link_libraries(vesk_serve_load_tests PRIVATE vesk_serve_test_support vesk_test_support
                        vesk_httplib GTest::gtest_main)
  add_dependencies(vesk_serve_load_tests vesk vesker)
  gtest_discover_tests(vesk_serve_load_tests TEST_PREFIX "serve." DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS load RUN_SERIAL TRUE TIMEOUT 120)
endif()

if(VESK_BUILD_TESTS)
  # The Windows vesk registered as the content host under Wine: a prepared copy started there
  # shows its pages to a client on this side.
  include(${PROJECT_SOURCE_DIR}/tests/wine/WineTests.cmake)
  foreach(_preset ${VESK_WINDOWS_PRESETS})
    if(NOT _preset STREQUAL "win64")
      continue()  # the i686 image is built and served alike, but not yet run here
    endif()
    set(_arch ${VESK_${_preset}_ARCH})
    vesk_add_wine_test(vesk_wine_serve_${_preset} ${_arch} DISPLAY TIMEOUT 300
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/serve/wine_serve.py
              ${VESK_${_preset}_BUILD}/vesk/vesk.exe
              "${PROJECT_BINARY_DIR}/prepared/${_arch}/My App.exe")
  endforeach()
endif()
