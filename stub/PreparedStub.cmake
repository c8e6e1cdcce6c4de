# Launcher images and prepared copies.
#
#   vesk_add_stub_image(<target> <resource script or "">)
#
# (Windows builds) links the launcher's code, the veskstub_code objects, with a
# resource script into one launcher image.
#
#   vesk_add_prepared_stub(<target>
#     STUB <veskstub.exe>        the launcher image (or a copy prepared before)
#     PACKAGE <file.vesk>        the package to carry, as vesker wrote it
#     NAME <name>                the copy is <name>.exe; also its InternalName
#     VERSION <a.b.c.d>          FileVersion, and ProductVersion by default
#     DESCRIPTION <text> COMPANY <text> COPYRIGHT <text> PRODUCT <text>
#     [PRODUCT_VERSION <a.b.c.d>]
#     [ICON <file.ico>]          replaces the launcher's icon
#     [OUTPUT_DIRECTORY <dir>]   default: the current binary folder
#     [EXCLUDE_FROM_ALL])
#
# makes a launcher copy prepared for one application with `vesk bind`, the one
# writer of prepared copies: the launcher's string table, icon and manifest,
# the application's version block in place of the launcher's own, and the
# package byte for byte as RCDATA 1, language neutral. It needs a build whose
# vesk target runs here (the native one; the Windows images come from the
# Windows builds). vesk refuses a package that is not complete; a change to the
# package, the image or vesk binds the copy again.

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

function(vesk_add_prepared_stub target)
  set(texts NAME DESCRIPTION COMPANY COPYRIGHT PRODUCT)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "EXCLUDE_FROM_ALL"
    "STUB;PACKAGE;VERSION;PRODUCT_VERSION;ICON;OUTPUT_DIRECTORY;${texts}" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_add_prepared_stub(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key STUB PACKAGE VERSION ${texts})
    if(NOT DEFINED ARG_${key} OR ARG_${key} STREQUAL "")
      message(FATAL_ERROR "vesk_add_prepared_stub(${target}): ${key} is required")
    endif()
  endforeach()
  if(NOT ARG_NAME MATCHES "^[A-Za-z0-9_.+-][A-Za-z0-9 _.+-]*$")
    message(FATAL_ERROR "vesk_add_prepared_stub(${target}): NAME \"${ARG_NAME}\" is not a plain file name")
  endif()
  if(NOT DEFINED ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(key STUB PACKAGE ICON)
    if(DEFINED ARG_${key})
      cmake_path(ABSOLUTE_PATH ARG_${key} BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    endif()
  endforeach()

  set(output ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.exe)
  set(options --name ${ARG_NAME} --version ${ARG_VERSION} --description ${ARG_DESCRIPTION}
      --company ${ARG_COMPANY} --copyright ${ARG_COPYRIGHT} --product ${ARG_PRODUCT})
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
    COMMAND vesk bind ${ARG_PACKAGE} -o ${output} --stub ${ARG_STUB} ${options} --force
    DEPENDS vesk ${inputs}
    COMMENT "Binding ${ARG_PACKAGE} into ${ARG_NAME}.exe"
    VERBATIM)
  if(ARG_EXCLUDE_FROM_ALL)
    add_custom_target(${target} DEPENDS ${output})
  else()
    add_custom_target(${target} ALL DEPENDS ${output})
  endif()
endfunction()
