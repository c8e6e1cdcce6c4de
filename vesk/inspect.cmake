# vesk inspect: info, list, verify, extract, cat; and the pieces every verb shares.

# Shared by every verb: the command line, opening a package, fault lines, the progress line.
if(WIN32)
  set(_vesk_tool_platform tool_platform_win32.cpp)
else()
  set(_vesk_tool_platform tool_platform_posix.cpp)
endif()
add_library(vesk_tool_common STATIC progress.cpp tool_common.cpp ${_vesk_tool_platform})
target_include_directories(vesk_tool_common PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_tool_common PUBLIC vesk_reader vesk_cli11)

# The verbs. The writer of extracted files has one implementation per system.
if(WIN32)
  set(_vesk_extract_platform extract_win32.cpp)
else()
  set(_vesk_extract_platform extract_posix.cpp)
endif()
add_library(vesk_inspect STATIC
  cat_command.cpp
  extract_command.cpp
  extract_path.cpp
  extract_writer.cpp
  ${_vesk_extract_platform}
  info_command.cpp
  list_command.cpp
  utf8_name.cpp
  verify_command.cpp
)
target_include_directories(vesk_inspect PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_inspect PUBLIC vesk_tool_common vesk_format vesk_json)
target_link_libraries(vesk PRIVATE vesk_inspect)

if(VESK_BUILD_TESTS)
  set(_vesk_tests_dir ${PROJECT_SOURCE_DIR}/tests/vesk)
  add_executable(vesk_inspect_unit_tests ${_vesk_tests_dir}/inspect_unit_test.cc)
  target_link_libraries(vesk_inspect_unit_tests PRIVATE vesk_inspect GTest::gtest_main)
  gtest_discover_tests(vesk_inspect_unit_tests DISCOVERY_TIMEOUT 30)

  # The tool run as a program, on packages from vesker and on hand-made ones.
  set(_vesk_prepared_image "")
  if(VESK_WIN32_BUILD)
    # made by this build from the launcher of VESK_WIN32_BUILD (stub/CMakeLists.txt)
    set(_vesk_prepared_image "${PROJECT_BINARY_DIR}/prepared/i686/My App.exe")
  endif()
  add_executable(vesk_inspect_tests
    ${_vesk_tests_dir}/vesk_tool_test.cc ${_vesk_tests_dir}/package_maker.cpp)
  target_compile_definitions(vesk_inspect_tests PRIVATE
    VESK_PATH="$<TARGET_FILE:vesk>" VESKER_PATH="$<TARGET_FILE:vesker>"
    VESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VESK_PREPARED_IMAGE="${_vesk_prepared_image}")
  target_include_directories(vesk_inspect_tests PRIVATE ${PROJECT_SOURCE_DIR}/format)
  target_link_libraries(vesk_inspect_tests PRIVATE
    vesk_test_support vesk_json ZLIB::ZLIB GTest::gtest_main)
  add_dependencies(vesk_inspect_tests vesk vesker)
  gtest_discover_tests(vesk_inspect_tests DISCOVERY_TIMEOUT 30)
endif()

# The Windows builds of vesk under Wine, each in a prefix of its own. An i686 image runs only
# where Wine can start 32-bit programs; with-prefix.sh reports a skip (77) elsewhere.
if(VESK_BUILD_TESTS)
  set(_vesk_with_prefix ${PROJECT_SOURCE_DIR}/tests/wine/with-prefix.sh)
  file(STRINGS ${_vesk_with_prefix} _vesk_prefix_arch REGEX "--arch")
  foreach(_preset win32 win64)
    string(TOUPPER ${_preset} _upper)
    set(_build ${VESK_${_upper}_BUILD})
    if(NOT _build)
      continue()
    endif()
    if(_preset STREQUAL win32)
      if(NOT _vesk_prefix_arch)
        continue()  # this with-prefix.sh runs only x86_64 images
      endif()
      set(_arch --arch i686)
    elseif(_vesk_prefix_arch)
      set(_arch --arch x86_64)
    else()
      set(_arch "")
    endif()
    add_test(NAME vesk_wine_inspect_${_preset}
      COMMAND ${_vesk_with_prefix} ${_arch} /usr/bin/python3 ${_vesk_tests_dir}/wine_vesk.py
              ${_build}/vesk/vesk.exe ${PROJECT_SOURCE_DIR}/tests/wine
              "${PROJECT_BINARY_DIR}/prepared/$<IF:$<STREQUAL:${_preset},win32>,i686,x86_64>/My App.exe")
    set_tests_properties(vesk_wine_inspect_${_preset} PROPERTIES
      LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()
endif()
