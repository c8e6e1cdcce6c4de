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
  # vesk.exe of the x86_64 build, under Wine, binds what vesk binds here, byte for byte.
  if(VESK_WIN32_BUILD AND VESK_WIN64_BUILD)
    add_test(NAME vesk_bind_windows
      COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/with-prefix.sh /usr/bin/python3
              ${_vesk_bind_tests}/bind_windows.py --vesk $<TARGET_FILE:vesk>
              --vesk-exe ${VESK_WIN64_BUILD}/vesk/vesk.exe
              --stub ${VESK_WIN32_BUILD}/stub/veskstub.exe)
    set_tests_properties(vesk_bind_windows PROPERTIES LABELS wine TIMEOUT 600)
  endif()
endif()
