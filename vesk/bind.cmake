# vesk bind: sources and tests.
if(WIN32)
  set(_vesk_bind_platform bind_platform_win32.cpp)
else()
  set(_vesk_bind_platform bind_platform_posix.cpp)
endif()
target_sources(vesk PRIVATE bind_command.cpp bind_output.cpp ${_vesk_bind_platform})
target_link_libraries(vesk PRIVATE vesk_image vesk_tool_common vesk_reader vesk_cli11)
