# Launcher images and prepared copies.
#
#   vesk_add_stub_image(<target> <resource script or "">)
#
# (Windows builds) links the launcher's code, the veskstub_code objects, with a
# resource script into one launcher image.
#
#   vesk_add_prepared_stub(<target> STUB <veskstub.exe> PACKAGE <file.vesk>
#     NAME <name> VERSION <a.b.c.d> [DESCRIPTION COMPANY COPYRIGHT PRODUCT <text>]
#     [PRODUCT_VERSION <a.b.c.d>] [ICON <file.ico>] [OUTPUT_DIRECTORY <dir>]
#     [EXCLUDE_FROM_ALL])
#
# makes a launcher copy prepared for one application with `vesk bind`, the one
# writer of prepared copies: the launcher's string table, icon and manifest,
# the application's version block in place of the launcher's own, and the
# package byte for byte as RCDATA 1, language neutral. It is the function that
# find_package(vesk) gives other projects (cmake/VeskFunctions.cmake, installed
# in lib/cmake/vesk/): here it runs this build's vesk target, so it needs a
# build whose vesk runs here (the native one; the Windows images come from the
# Windows builds). vesk refuses a package that is not complete; a change to the
# package, the image or vesk binds the copy again.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/VeskFunctions.cmake)
# The functions run the vesk of this build, built before them and again when it changes.
set(VESK_EXECUTABLE vesk)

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
