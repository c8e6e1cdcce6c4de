# vesk as build steps of a CMake project: packages built by `vesk build`, launcher copies
# prepared by `vesk bind`.
#
#   vesk_add_package(<target>
#     PROJECT <file.hhp>         relative to the current source folder
#     OUTPUT <file.vesk>         relative to the current binary folder
#     [JOBS <n>]                 vesk build -j (default: every core)
#     [ALL])                     build the package by default (a prepared copy of it does anyway)
#
# builds the package with `vesk build PROJECT OUTPUT` when the project or a file it lists has
# changed, and only then; the cache vesk build keeps beside it (OUTPUT.cache) makes that
# rebuild incremental. The files are read from the project's FILES section when CMake
# configures, so the project must exist then, and a change to the project configures again.
#
#   vesk_add_prepared_stub(<target>
#     PACKAGE <file.vesk>        the package to carry, complete (relative: to the source folder)
#     NAME <name>                the copy is <name>.exe; also its InternalName
#     VERSION <a.b.c.d>          FileVersion, and ProductVersion by default
#     [DESCRIPTION <text>] [COMPANY <text>] [COPYRIGHT <text>] [PRODUCT <text>]
#     [PRODUCT_VERSION <a.b.c.d>]
#     [ICON <file.ico>]          replaces the launcher's icon
#     [STUB <image> | ARCH i686|x86_64]   the launcher image: by default the installed i686 one
#     [OUTPUT_DIRECTORY <dir>]   default: the current binary folder
#     [EXCLUDE_FROM_ALL])
#
# makes a launcher copy prepared for one application with `vesk bind`, the one writer of
# prepared copies. A text left out takes vesk bind's default (DESCRIPTION and PRODUCT the name,
# COMPANY and COPYRIGHT empty). A change to the package, the image, the icon or vesk binds the
# copy again; a package made by vesk_add_package is built before it.
#
# One file for two users. vesk's package config (vesk-config.cmake, installed beside this file)
# includes it after pointing it at the installed programs; vesk's own build includes it
# (stub/PreparedStub.cmake) with the vesk it has just built. The functions take the program
# and the images from these variables, or, in a folder that does not see them (one beside the
# folder that called find_package), from the global properties of the same names that the
# package config sets:
#
#   VESK_EXECUTABLE    the vesk program: a path, or the name of an executable target of the
#                      same build (vesk's own build passes its `vesk` target)
#   VESK_STUB_I686     the i686 launcher image, the default image of vesk_add_prepared_stub
#   VESK_STUB_X86_64   the x86_64 launcher image, for ARCH x86_64

# The variable `name` of the caller, or the global property of that name.
function(_vesk_setting out name)
  if(DEFINED ${name})
    set(value "${${name}}")
  else()
    get_property(value GLOBAL PROPERTY ${name})
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The vesk to run, which a command names both to run it and in its DEPENDS: for a target of
# this build CMake puts the target's file in the command, builds it first and runs the command
# again when it changes; an installed program is a file that the command depends on.
function(_vesk_program out caller)
  _vesk_setting(program VESK_EXECUTABLE)
  if(program STREQUAL "")
    message(FATAL_ERROR "${caller}: VESK_EXECUTABLE is not set: call find_package(vesk) first")
  endif()
  if(NOT TARGET "${program}" AND NOT EXISTS "${program}")
    message(FATAL_ERROR "${caller}: VESK_EXECUTABLE (${program}) does not exist")
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# A prepared copy waits for the target that builds its package, whichever is defined first:
# a file dependency alone does not order two targets (the Makefile generators would even run
# the package's rule in both).
function(_vesk_package_key out package)
  string(MD5 key "${package}")
  set(${out} _vesk_package_${key} PARENT_SCOPE)
endfunction()

# The files a project lists, as paths to depend on. They are read as vesker reads them
# (compiler/ini_reader.cpp), closely enough for a list of dependencies: lines end at CR or LF
# and are trimmed of blanks; a line "[name]" opens a section, and only the first FILES section
# (any case) counts; blank lines and lines starting with ';' are left out; "name = value" is
# the file "name=value"; '\' separates folders; a path is relative to the project's folder. A
# UTF-8 byte-order mark is dropped. What cannot be followed is said once, in a warning, and
# left to vesk build, which finds it or fails with its own message: a path that does not exist
# as written (vesk also finds names that differ in letter case, or written in Windows-1252), a
# name with ';', '[' or ']' (which a CMake list cannot carry whole), a project in UTF-16.
function(_vesk_listed_files out project caller)
  set(${out} "" PARENT_SCOPE)
  file(READ "${project}" bom HEX LIMIT 3)
  if(bom MATCHES "^(fffe|feff)")
    message(WARNING "${caller}: ${project} is UTF-16 text, which this reader does not follow: "
                    "only a change to the project itself builds the package again")
    return()
  endif()
  file(READ "${project}" text)
  if(bom STREQUAL "efbbbf")
    string(SUBSTRING "${text}" 3 -1 text)
  endif()
  # Control bytes stand for the three characters that CMake lists give a meaning of their own, so that
  # each line becomes one list element; a name that holds one of them is set aside below.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(ASCII 11 12 26 other_blanks)  # vertical tab, form feed and ^Z
  set(blank_chars " \t${other_blanks}")
  set(blank "[${blank_chars}]")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX REPLACE "[\r\n]+" ";" text "${text}")

  cmake_path(GET project PARENT_PATH folder)
  set(files "")
  set(unfollowed "")
  set(inside FALSE)
  set(seen FALSE)
  foreach(line IN LISTS text)
    string(REGEX REPLACE "^${blank}+|${blank}+$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^${open}(.*)${close}")
      if(seen)
        break()  # the first FILES section has ended; a later one does not count
      endif()
      string(REGEX REPLACE "^${blank}+|${blank}+$" "" name "${CMAKE_MATCH_1}")
      string(TOUPPER "${name}" name)
      if(name STREQUAL "FILES")
        set(inside TRUE)
        set(seen TRUE)
      endif()
      continue()
    endif()
    if(NOT inside OR line MATCHES "^${semicolon}")
      continue()
    endif()
    # The blanks around the first '=' go.
    if(line MATCHES "^([^=]*[^=${blank_chars}])?${blank}*=${blank}*(.*)$")
      set(line "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
    if(line MATCHES "[${semicolon}${open}${close}]")
      string(REPLACE "${semicolon}" ";" line "${line}")
      string(REPLACE "${open}" "[" line "${line}")
      string(REPLACE "${close}" "]" line "${line}")
      string(APPEND unfollowed "\n  ${line}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH line BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      list(APPEND files "${path}")
    else()
      string(APPEND unfollowed "\n  ${line}")
    endif()
  endforeach()
  if(NOT unfollowed STREQUAL "")
    message(WARNING "${caller}: a change to these files of ${project} does not build the "
                    "package again, as they are not found as written or their names hold ';', "
                    "'[' or ']' (vesk build still looks for them as Windows would, and fails "
                    "when one is missing):${unfollowed}")
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(vesk_add_package target)
  set(caller "vesk_add_package(${target})")
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ALL" "PROJECT;OUTPUT;JOBS" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key PROJECT OUTPUT)
    if(NOT DEFINED ARG_${key} OR ARG_${key} STREQUAL "")
      message(FATAL_ERROR "${caller}: ${key} is required")
    endif()
  endforeach()
  cmake_path(ABSOLUTE_PATH ARG_PROJECT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  cmake_path(ABSOLUTE_PATH ARG_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
  if(NOT EXISTS "${ARG_PROJECT}" OR IS_DIRECTORY "${ARG_PROJECT}")
    message(FATAL_ERROR "${caller}: PROJECT ${ARG_PROJECT} does not exist (it is read when "
                        "CMake configures, for the files it lists)")
  endif()
  # vesk build adds .vesk to a name without an extension: the rule would never see its output.
  cmake_path(HAS_EXTENSION ARG_OUTPUT has_extension)
  if(NOT has_extension)
    message(FATAL_ERROR "${caller}: OUTPUT ${ARG_OUTPUT} needs an extension (.vesk)")
  endif()
  set(jobs "")
  if(DEFINED ARG_JOBS)
    if(NOT ARG_JOBS MATCHES "^[1-9][0-9]*$" OR ARG_JOBS GREATER 256)
      message(FATAL_ERROR "${caller}: JOBS \"${ARG_JOBS}\" is not a number from 1 to 256")
    endif()
    set(jobs -j ${ARG_JOBS})
  endif()
  _vesk_program(vesk "${caller}")

  # A file added to or removed from the list configures again and so changes the rule.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_PROJECT})
  _vesk_listed_files(listed ${ARG_PROJECT} "${caller}")

  cmake_path(GET ARG_OUTPUT PARENT_PATH output_dir)
  cmake_path(GET ARG_OUTPUT FILENAME output_name)
  # vesk build exits non-zero for a package that is not complete, which fails this step and
  # leaves the step to run again. It replaces the package only when it has written a new one,
  # keeping its cache. A package cut short at a file that cannot be read is the one thing that
  # goes: the Makefile generators delete a rule's output that a failed command has changed.
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${vesk} build ${ARG_PROJECT} ${ARG_OUTPUT} ${jobs}
    DEPENDS ${ARG_PROJECT} ${listed} ${vesk}
    COMMENT "Building ${output_name} with vesk build"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  else()
    add_custom_target(${target} DEPENDS ${ARG_OUTPUT})
  endif()
  # Not byproducts: the states file exists only with some zlib versions, and a byproduct that
  # is never written would make Ninja run the step every time.
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
    ${ARG_OUTPUT}.cache ${ARG_OUTPUT}.cache.states)

  _vesk_package_key(key ${ARG_OUTPUT})
  set_property(GLOBAL PROPERTY ${key} ${target})
  get_property(waiting GLOBAL PROPERTY ${key}_waiting)
  foreach(copy IN LISTS waiting)
    add_dependencies(${copy} ${target})
  endforeach()
endfunction()

function(vesk_add_prepared_stub target)
  set(caller "vesk_add_prepared_stub(${target})")
  set(texts DESCRIPTION COMPANY COPYRIGHT PRODUCT)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "EXCLUDE_FROM_ALL"
    "STUB;ARCH;PACKAGE;NAME;VERSION;PRODUCT_VERSION;ICON;OUTPUT_DIRECTORY;${texts}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key PACKAGE NAME VERSION)
    if(NOT DEFINED ARG_${key} OR ARG_${key} STREQUAL "")
      message(FATAL_ERROR "${caller}: ${key} is required")
    endif()
  endforeach()
  if(NOT ARG_NAME MATCHES "^[A-Za-z0-9_.+-][A-Za-z0-9 _.+-]*$")
    message(FATAL_ERROR "${caller}: NAME \"${ARG_NAME}\" is not a plain file name")
  endif()
  if(DEFINED ARG_STUB AND DEFINED ARG_ARCH)
    message(FATAL_ERROR "${caller}: STUB names the image; ARCH picks an installed one: give one")
  endif()
  if(NOT DEFINED ARG_STUB)
    if(NOT DEFINED ARG_ARCH OR ARG_ARCH STREQUAL "i686")
      _vesk_setting(ARG_STUB VESK_STUB_I686)
      set(arch i686)
    elseif(ARG_ARCH STREQUAL "x86_64")
      _vesk_setting(ARG_STUB VESK_STUB_X86_64)
      set(arch x86_64)
    else()
      message(FATAL_ERROR "${caller}: ARCH \"${ARG_ARCH}\" is neither i686 nor x86_64")
    endif()
    # Said now rather than by the first build.
    if(ARG_STUB STREQUAL "" OR NOT EXISTS "${ARG_STUB}")
      message(FATAL_ERROR "${caller}: no ${arch} launcher image is installed "
                          "(${ARG_STUB}); name one with STUB")
    endif()
  endif()
  if(NOT DEFINED ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(key STUB PACKAGE ICON)
    if(DEFINED ARG_${key})
      cmake_path(ABSOLUTE_PATH ARG_${key} BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    endif()
  endforeach()
  _vesk_program(vesk "${caller}")

  set(output ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.exe)
  set(options --name ${ARG_NAME} --version ${ARG_VERSION})
  foreach(key ${texts})
    if(DEFINED ARG_${key})
      string(TOLOWER ${key} option)
      list(APPEND options --${option} ${ARG_${key}})
    endif()
  endforeach()
  set(inputs ${ARG_STUB} ${ARG_PACKAGE})
  if(DEFINED ARG_PRODUCT_VERSION)
    list(APPEND options --product-version ${ARG_PRODUCT_VERSION})
  endif()
  if(DEFINED ARG_ICON)
    list(APPEND options --icon ${ARG_ICON})
    list(APPEND inputs ${ARG_ICON})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIRECTORY}
    COMMAND ${vesk} bind ${ARG_PACKAGE} -o ${output} --stub ${ARG_STUB} ${options} --force
    DEPENDS ${vesk} ${inputs}
    COMMENT "Binding ${ARG_PACKAGE} into ${ARG_NAME}.exe"
    VERBATIM)
  if(ARG_EXCLUDE_FROM_ALL)
    add_custom_target(${target} DEPENDS ${output})
  else()
    add_custom_target(${target} ALL DEPENDS ${output})
  endif()

  _vesk_package_key(key ${ARG_PACKAGE})
  get_property(package_target GLOBAL PROPERTY ${key})
  if(package_target)
    add_dependencies(${target} ${package_target})
  else()
    set_property(GLOBAL APPEND PROPERTY ${key}_waiting ${target})
  endif()
endfunction()
