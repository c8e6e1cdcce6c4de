# Header-only libraries from Debian's packages: CLI11 (command lines) and nlohmann-json.
# Native builds take them from the system; the Windows builds see only these libraries' own
# folders, never the rest of /usr/include.
add_library(vesk_cli11 INTERFACE)
add_library(vesk_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_vesk_headers ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${_vesk_headers})
  foreach(_dir CLI nlohmann)
    if(NOT EXISTS /usr/include/${_dir})
      message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/install-deps.sh")
    endif()
    file(CREATE_LINK /usr/include/${_dir} ${_vesk_headers}/${_dir} SYMBOLIC)
  endforeach()
  target_include_directories(vesk_cli11 SYSTEM INTERFACE ${_vesk_headers})
  target_include_directories(vesk_json SYSTEM INTERFACE ${_vesk_headers})
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  target_link_libraries(vesk_cli11 INTERFACE CLI11::CLI11)
  target_link_libraries(vesk_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# cpp-httplib, the server of vesk serve. Native builds link Debian's shared library (its header
# is only the declarations); the Windows builds compile the whole header, which
# scripts/install-deps.sh fetches from Debian's source package of the same version.
add_library(vesk_httplib INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(VESK_HTTPLIB_SOURCE ${PROJECT_SOURCE_DIR}/build/third_party/cpp-httplib CACHE PATH
      "Folder holding the whole cpp-httplib header (scripts/fetch-httplib.sh)")
  if(NOT EXISTS ${VESK_HTTPLIB_SOURCE}/httplib.h)
    message(FATAL_ERROR "${VESK_HTTPLIB_SOURCE}/httplib.h is missing: run scripts/install-deps.sh")
  endif()
  set(_vesk_httplib_headers ${CMAKE_BINARY_DIR}/third_party/httplib)
  file(MAKE_DIRECTORY ${_vesk_httplib_headers})
  file(CREATE_LINK ${VESK_HTTPLIB_SOURCE}/httplib.h ${_vesk_httplib_headers}/httplib.h SYMBOLIC)
  target_include_directories(vesk_httplib SYSTEM INTERFACE ${_vesk_httplib_headers})
  target_link_libraries(vesk_httplib INTERFACE ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESK_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(vesk_httplib INTERFACE PkgConfig::VESK_CPP_HTTPLIB)
endif()
