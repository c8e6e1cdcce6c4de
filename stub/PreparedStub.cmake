# Launcher images, for the Windows builds: the launcher as built and prepared
# copies, each one the launcher's code (the veskstub_code objects) linked with
# a resource script of its own.
#
#   vesk_add_prepared_stub(<target>
#     PACKAGE <file.vesk>        the package to carry, as vesker wrote it
#     NAME <name>                the copy is <name>.exe; also its InternalName
#     VERSION <a.b.c.d>          FileVersion, and ProductVersion by default
#     DESCRIPTION <text> COMPANY <text> COPYRIGHT <text> PRODUCT <text>
#     [PRODUCT_VERSION <a.b.c.d>]
#     [OUTPUT_DIRECTORY <dir>]   default: the current binary folder
#     [EXCLUDE_FROM_ALL])
#
# makes a launcher copy prepared for one application: the launcher's string
# table, icon and manifest, the application's version block in place of the
# launcher's own (CompanyName, FileDescription, FileVersion, InternalName,
# LegalCopyright, OriginalFilename, ProductName, ProductVersion; the texts may
# be UTF-8), and the package byte for byte as RCDATA 1, language neutral. The
# package is checked at build time (magic "PGCF", the file ends where its
# index ends) and copied into the build folder; a change to it rebuilds the
# copy. PACKAGE may be the output of a custom command of the same folder.

set(VESK_STUB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The launcher's sources")

# The manifest's own assemblyIdentity names the image's architecture: an x86_64
# image that claims to be x86 risks a side-by-side configuration error when a
# 64-bit Windows starts it. The resource scripts find the result as
# veskstub.manifest.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VESK_MANIFEST_ARCHITECTURE x86)
else()
  set(VESK_MANIFEST_ARCHITECTURE amd64)
endif()
set(VESK_STUB_MANIFEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/manifest CACHE INTERNAL
    "Folder of the launcher's manifest for this build's architecture")
configure_file(${VESK_STUB_SOURCE_DIR}/veskstub.manifest.in
               ${VESK_STUB_MANIFEST_DIR}/veskstub.manifest @ONLY)

# One launcher image from the shared code; `resources` names its resource
# script, or is empty for an image without any.
function(vesk_add_stub_image name resources)
  set(dir ${VESK_STUB_SOURCE_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(entry _StubEntry)  # i686 symbols carry a leading underscore
  else()
    set(entry StubEntry)
  endif()
  add_executable(${name} $<TARGET_OBJECTS:veskstub_code> ${resources})
  # The resource scripts find resource.h, veskstub_common.rc, the icon and the
  # manifest here, and are compiled again when one of them changes.
  target_include_directories(${name} PRIVATE ${dir} ${VESK_STUB_MANIFEST_DIR})
  if(resources)
    set_property(SOURCE ${resources} APPEND PROPERTY OBJECT_DEPENDS
      ${dir}/resource.h ${dir}/veskstub_common.rc ${dir}/icon/veskstub.ico
      ${VESK_STUB_MANIFEST_DIR}/veskstub.manifest)
  endif()
  target_link_options(${name} PRIVATE
    -nostdlib -Wl,-e,${entry} -Wl,--subsystem,windows -s
    -Wl,-Map,$<TARGET_FILE_DIR:${name}>/$<TARGET_FILE_BASE_NAME:${name}>.map)
  # shlwapi before shell32: shell32 exports a few of the same string routines.
  target_link_libraries(${name} PRIVATE kernel32 user32 shlwapi shell32 advapi32 ole32 gcc)
endfunction()

# "a.b.c.d", each part 0 to 65535, into `out`_COMMAS "a,b,c,d" and `out`_TEXT
# "a, b, c, d" (the form of the launcher's own version strings).
function(_vesk_version_forms version what out)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "vesk_add_prepared_stub: ${what} \"${version}\" is not a.b.c.d")
  endif()
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "vesk_add_prepared_stub: ${what} \"${version}\": ${part} exceeds 65535")
    endif()
  endforeach()
  string(REPLACE ";" "," commas "${parts}")
  string(REPLACE ";" ", " text "${parts}")
  set(${out}_COMMAS ${commas} PARENT_SCOPE)
  set(${out}_TEXT ${text} PARENT_SCOPE)
endfunction()

# `text` as the inside of a resource-script string: backslash and double quote
# doubled up; no line breaks.
function(_vesk_rc_string text what out)
  if(text MATCHES "[\r\n]")
    message(FATAL_ERROR "vesk_add_prepared_stub: ${what} holds a line break")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vesk_add_prepared_stub target)
  set(texts NAME DESCRIPTION COMPANY COPYRIGHT PRODUCT)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "EXCLUDE_FROM_ALL"
    "PACKAGE;VERSION;PRODUCT_VERSION;OUTPUT_DIRECTORY;${texts}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_prepared_stub(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key PACKAGE VERSION ${texts})
    if(NOT DEFINED ARG_${key} OR ARG_${key} STREQUAL "")
      message(FATAL_ERROR "vesk_add_prepared_stub(${target}): ${key} is required")
    endif()
  endforeach()
  if(NOT ARG_NAME MATCHES "^[A-Za-z0-9_.+-][A-Za-z0-9 _.+-]*$")
    message(FATAL_ERROR "vesk_add_prepared_stub(${target}): NAME \"${ARG_NAME}\" is not a plain file name")
  endif()
  if(NOT DEFINED ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION ${ARG_VERSION})
  endif()
  if(NOT DEFINED ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  cmake_path(ABSOLUTE_PATH ARG_PACKAGE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)

  _vesk_version_forms(${ARG_VERSION} VERSION VESK_PREPARED_FILE_VERSION)
  _vesk_version_forms(${ARG_PRODUCT_VERSION} PRODUCT_VERSION VESK_PREPARED_PRODUCT_VERSION)
  foreach(key IN LISTS texts)
    _vesk_rc_string("${ARG_${key}}" ${key} VESK_PREPARED_${key})
  endforeach()
  set(VESK_PREPARED_FILE_NAME ${ARG_NAME}.exe)

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  set(VESK_PREPARED_PACKAGE_COPY ${work}/package.vesk)
  set(script ${work}/${target}.rc)
  configure_file(${VESK_STUB_SOURCE_DIR}/prepared_stub.rc.in ${script} @ONLY)

  add_custom_command(OUTPUT ${VESK_PREPARED_PACKAGE_COPY}
    COMMAND ${CMAKE_COMMAND} -DPACKAGE=${ARG_PACKAGE} -DCOPY=${VESK_PREPARED_PACKAGE_COPY}
            -P ${VESK_STUB_SOURCE_DIR}/copy_package.cmake
    DEPENDS ${ARG_PACKAGE} ${VESK_STUB_SOURCE_DIR}/copy_package.cmake
    COMMENT "Checking and copying the package ${ARG_PACKAGE} for ${ARG_NAME}.exe"
    VERBATIM)
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS ${VESK_PREPARED_PACKAGE_COPY})

  vesk_add_stub_image(${target} ${script})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  if(ARG_EXCLUDE_FROM_ALL)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
