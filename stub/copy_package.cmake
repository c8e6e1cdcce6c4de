# Copies a package for a prepared launcher copy, after checking that it is one
# whole package as vesker writes it: the magic "PGCF" at byte 0 and the file
# ending where the index ends (indexOffset + indexStoredSize). An unfinished
# package (indexOffset 0) or a truncated or extended file is refused, and so
# is a package of 2 GiB or more: an image that size cannot be mapped into a
# 32-bit process, neither to run the launcher nor for the host to read it.
#
#   cmake -DPACKAGE=<file.vesk> -DCOPY=<copy> -P copy_package.cmake

if(NOT EXISTS "${PACKAGE}" OR IS_DIRECTORY "${PACKAGE}")
  message(FATAL_ERROR "${PACKAGE}: no such package file")
endif()
file(SIZE "${PACKAGE}" size)
if(size LESS 40)
  message(FATAL_ERROR "${PACKAGE}: ${size} bytes, shorter than a package header (40)")
endif()
if(size GREATER_EQUAL 2147483648)
  message(FATAL_ERROR "${PACKAGE}: ${size} bytes, too large for a launcher image (2 GiB and more)")
endif()
file(READ "${PACKAGE}" header LIMIT 40 HEX)

# The little-endian integer of `bytes` bytes at `offset` of the header.
function(header_field offset bytes out)
  set(value 0)
  math(EXPR last "${offset} + ${bytes} - 1")
  foreach(i RANGE ${last} ${offset} -1)
    math(EXPR at "2 * ${i}")
    string(SUBSTRING "${header}" ${at} 2 byte)
    math(EXPR value "(${value} << 8) | 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

string(SUBSTRING "${header}" 0 8 magic)
if(NOT magic STREQUAL "50474346")
  message(FATAL_ERROR "${PACKAGE}: not a package (its first bytes are not PGCF)")
endif()
header_field(16 8 index_offset)
header_field(32 4 index_stored_size)
if(index_offset EQUAL 0)
  message(FATAL_ERROR "${PACKAGE}: an unfinished package (index offset 0)")
endif()
math(EXPR end "${index_offset} + ${index_stored_size}")
if(NOT end EQUAL size)
  message(FATAL_ERROR "${PACKAGE}: the index ends at byte ${end}, but the file has ${size} bytes")
endif()
file(COPY_FILE "${PACKAGE}" "${COPY}")
