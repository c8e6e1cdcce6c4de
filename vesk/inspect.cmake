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
