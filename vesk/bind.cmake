# vesk bind: sources and tests.
if(WIN32)
  set(_vesk_bind_platform bind_platform_win32.cpp)
else()
  set(_vesk_bind_platform bind_platform_posix.cpp)
endif()
target_sources(vesk PRIVATE bind_command.cpp bind_output.cpp ${_vesk_bind_platform})
target_link_libraries(vesk PRIVATE vesk_image vesk_tool_common vesk_reader vesk_cli11)

if(VESK_BUILD_TESTS)
  set(_vesk_bind_tests ${PROJECT_SOURCE_DIR}/tests/bind)
  include(${PROJECT_SOURCE_DIR}/tests/wine/WineTests.cmake)  # vesk_add_wine_test
  if(VESK_WIN32_BUILD AND VESK_WIN64_BUILD)
    # Both launcher images bound, bound again, with an icon, signed; damaged and hostile inputs.
    add_test(NAME vesk_bind
      COMMAND /usr/bin/python3 ${_vesk_bind_tests}/bind_test.py
              --vesk $<TARGET_FILE:vesk> --vesker $<TARGET_FILE:vesker>
              --stub i686=${VESK_WIN32_BUILD}/stub/veskstub.exe
              --stub x86_64=${VESK_WIN64_BUILD}/stub/veskstub.exe
              --not-a-launcher ${VESK_WIN32_BUILD}/compiler/vesker.exe)
    # The bound package read back by the reader library, under vesk list and vesk verify.
    add_executable(vesk_bind_readback_tests ${_vesk_bind_tests}/bind_readback_test.cc)
    target_compile_definitions(vesk_bind_readback_tests PRIVATE
      VESK_PATH="$<TARGET_FILE:vesk>" VESKER_PATH="$<TARGET_FILE:vesker>"
      VESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VESK_STUB_I686="${VESK_WIN32_BUILD}/stub/veskstub.exe"
      VESK_STUB_X86_64="${VESK_WIN64_BUILD}/stub/veskstub.exe")
    target_link_libraries(vesk_bind_readback_tests PRIVATE vesk_reader vesk_test_support
                          GTest::gtest_main)
    add_dependencies(vesk_bind_readback_tests vesk vesker)
    gtest_discover_tests(vesk_bind_readback_tests DISCOVERY_TIMEOUT 30 TEST_PREFIX bind.)
    # vesk.exe of each Windows build, under Wine, binds what vesk binds here, byte for byte.
    foreach(preset IN LISTS VESK_WINDOWS_PRESETS)
      vesk_add_wine_test(vesk_bind_windows_${preset} ${VESK_${preset}_ARCH}
        COMMAND /usr/bin/python3 ${_vesk_bind_tests}/bind_windows.py --vesk $<TARGET_FILE:vesk>
                --vesk-exe ${VESK_${preset}_BUILD}/vesk/vesk.exe
                --stub ${VESK_WIN32_BUILD}/stub/veskstub.exe)
    endforeach()
  endif()
endif()
