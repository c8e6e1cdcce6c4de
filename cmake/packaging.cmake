# The installation and its Debian package.
#
# `cmake --install` puts vesker, vesk and vesk-hhc in bin/ (their own files), the launcher images in
# share/vesk/ (veskstub.exe, the i686 image, which `vesk bind` takes by default, and
# veskstub-x86_64.exe) and the man pages in share/man/man1/. The native build installs the
# images that the Windows builds made (VESK_WIN32_BUILD, VESK_WIN64_BUILD); a Windows build
# installs its own. lib/cmake/vesk/ holds the CMake package config (below). `cpack -G DEB` in the
# build folder packs that installation as a .deb.
include(GNUInstallDirs)

set(VESK_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk)

foreach(page vesker vesk vesk-hhc)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Sphinx's builder `vesk` (python/sphinxcontrib/vesk), where Debian's python3 finds it when the
# prefix is /usr; `sphinxcontrib` is a namespace package shared with Debian's sphinxcontrib.*.
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/sphinxcontrib
          DESTINATION lib/python3/dist-packages
          PATTERN __pycache__ EXCLUDE)
endif()

if(WIN32)
  if(TARGET veskstub)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      install(TARGETS veskstub RUNTIME DESTINATION ${VESK_DATA_DESTINATION})
    else()
      install(PROGRAMS $<TARGET_FILE:veskstub> DESTINATION ${VESK_DATA_DESTINATION}
              RENAME veskstub-x86_64.exe)
    endif()
  endif()
else()
  # The images exist once the Windows presets are built, which scripts/test.sh does first.
  foreach(image IN ITEMS "${VESK_WIN32_BUILD}|veskstub.exe" "${VESK_WIN64_BUILD}|veskstub-x86_64.exe")
    string(REPLACE "|" ";" image "${image}")
    list(GET image 0 build)
    list(GET image 1 name)
    if(build AND EXISTS ${build}/stub/veskstub.exe)
      install(FILES ${build}/stub/veskstub.exe DESTINATION ${VESK_DATA_DESTINATION} RENAME ${name})
    elseif(build)
      message(STATUS "${build}/stub/veskstub.exe is not built yet: the installation lacks ${name}")
    endif()
  endforeach()
endif()

# The CMake package config, for find_package(vesk) in other projects: vesk_add_package and
# vesk_add_prepared_stub, the same functions vesk's own build takes (cmake/VeskFunctions.cmake).
# The config finds the programs and images relative to its own folder (PACKAGE_PREFIX_DIR),
# wherever CMAKE_INSTALL_LIBDIR puts it. It imports no targets of this build, so no export set.
include(CMakePackageConfigHelpers)
set(VESK_CMAKE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)
set(VESK_CONFIG_BINDIR bin)  # where compiler/ and vesk/ install their programs
set(VESK_CONFIG_DATADIR ${VESK_DATA_DESTINATION})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vesk-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vesk-config.cmake
  INSTALL_DESTINATION ${VESK_CMAKE_DESTINATION}
  PATH_VARS VESK_CONFIG_BINDIR VESK_CONFIG_DATADIR)
# The programs run on the machine that builds, whatever the project targets (a 32-bit or a
# Windows cross build binds its launcher copies with them too): no check of the pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vesk-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vesk-config.cmake
              ${PROJECT_BINARY_DIR}/cmake/vesk-config-version.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VeskFunctions.cmake
        DESTINATION ${VESK_CMAKE_DESTINATION})

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick vesk maintainers <vesk@tarnwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack web content into one file, and launch it on Windows")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vesker compiles a folder of web content (pages, scripts, style sheets, images), listed by a\n"
    "project file, into one compressed package. vesk inspects, verifies, extracts and serves\n"
    "packages, and binds one into a copy of the Windows launcher, which is installed with it.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The clients that hand their work to vesk: the Sphinx builder needs Sphinx and its htmlhelp
# builder; vesk-hhc is for Doxygen; a bound copy is signed with osslsigncode.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "python3-sphinx, python3-sphinxcontrib.htmlhelp, doxygen, osslsigncode")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)

# Installs the .deb on this machine, runs the example with the installed programs and removes it
# again: alone, since it changes the machine (root only).
if(VESK_BUILD_TESTS AND NOT VESK_SANITIZE AND NOT WIN32 AND VESK_WIN32_BUILD AND VESK_WIN64_BUILD)
  add_test(NAME vesk_deb COMMAND ${PROJECT_SOURCE_DIR}/tests/bind/deb_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(vesk_deb PROPERTIES LABELS deb RUN_SERIAL TRUE TIMEOUT 600)
endif()
