# Tests of the Windows images from the native build, shared by stub/ and tests/windows/.
#
# VESK_WINDOWS_PRESETS lists the Windows builds that this build was given (win32, win64, or
# both, from VESK_WIN32_BUILD and VESK_WIN64_BUILD). For each preset p, VESK_<p>_ARCH is its
# architecture (i686, the deliverable, or x86_64) and VESK_<p>_BUILD its build folder. Every
# test that checks or runs an image is registered once per preset, with the image paths of
# that build as its arguments.

set(VESK_WINE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VESK_win32_ARCH i686)
set(VESK_win32_BUILD ${VESK_WIN32_BUILD})
set(VESK_win64_ARCH x86_64)
set(VESK_win64_BUILD ${VESK_WIN64_BUILD})
set(VESK_WINDOWS_PRESETS "")
foreach(preset win32 win64)
  if(VESK_${preset}_BUILD)
    list(APPEND VESK_WINDOWS_PRESETS ${preset})
  endif()
endforeach()

#   vesk_add_wine_test(<name> <architecture> COMMAND <command...>
#                      [TIMEOUT <seconds>] [DISPLAY] [LARGE])
#
# Runs <command> in a Wine prefix of its own (tests/wine/with-prefix.sh), labelled "wine".
# Where this machine cannot run programs of <architecture> (32-bit x86 without the kernel's
# IA-32 emulation) the test is reported as skipped, with the reason in its output. DISPLAY
# gives it a virtual display (xvfb-run); LARGE labels it "large" and runs it alone.
function(vesk_add_wine_test name arch)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "DISPLAY;LARGE" "TIMEOUT" "COMMAND")
  set(command ${VESK_WINE_TESTS_DIR}/with-prefix.sh --arch ${arch} ${ARG_COMMAND})
  if(ARG_DISPLAY)
    list(PREPEND command xvfb-run -a)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set(labels wine)
  if(ARG_LARGE)
    list(APPEND labels large)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # with-prefix.sh exits with 77 when it cannot run the architecture's programs.
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77)
endfunction()
