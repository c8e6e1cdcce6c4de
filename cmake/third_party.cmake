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

# Boost.Beast and Boost.Asio (header-only), the server of vesk serve, from Debian's libboost-dev.
# The Windows builds see only Boost's own folder, as they see CLI11's.
add_library(vesk_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS /usr/include/boost/beast.hpp)
    message(FATAL_ERROR "/usr/include/boost is missing: run scripts/install-deps.sh")
  endif()
  set(_vesk_boost_headers ${CMAKE_BINARY_DIR}/third_party/boost_include)
  file(MAKE_DIRECTORY ${_vesk_boost_headers})
  file(CREATE_LINK /usr/include/boost ${_vesk_boost_headers}/boost SYMBOLIC)
  target_include_directories(vesk_boost SYSTEM INTERFACE ${_vesk_boost_headers})
  # Asio's Windows sockets: Windows 7's API at least, Winsock and its extensions.
  target_compile_definitions(vesk_boost INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(vesk_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Boost 1.70 REQUIRED)
  target_link_libraries(vesk_boost INTERFACE Boost::boost)
endif()

# cpp-httplib's client, with which the native serve tests talk to vesk serve: Debian's shared
# library (its header is only the declarations).
if(NOT CMAKE_CROSSCOMPILING)
  add_library(vesk_httplib INTERFACE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESK_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(vesk_httplib INTERFACE PkgConfig::VESK_CPP_HTTPLIB)
endif()

# Gumbo, the HTML parser that reads contents and index files and pages' text: Debian's
# libgumbo-dev natively. The Windows builds compile the same release's sources, kept in
# third_party/gumbo.
add_library(vesk_gumbo INTERFACE)
if(CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/gumbo ${CMAKE_BINARY_DIR}/third_party/gumbo)
  target_link_libraries(vesk_gumbo INTERFACE vesk_gumbo_sources)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VESK_GUMBO REQUIRED IMPORTED_TARGET gumbo)
  target_link_libraries(vesk_gumbo INTERFACE PkgConfig::VESK_GUMBO)
endif()
