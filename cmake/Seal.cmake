# Seals a linked program file: appends the trailer the program looks for at start-up
# (run/integrity.h describes it), the SHA-256 of every byte before it in lowercase hex.
#
#   cmake -DEXE=path/to/tolvarin -P cmake/Seal.cmake
#
# Run after each link, never twice on the same link. A file that already ends in a trailer is
# refused: the step only follows a link, so a sealed file here was not just linked, and sealing it
# again would vouch for whatever it has become since. The build stops; link it again.
cmake_minimum_required(VERSION 3.25)

set(marker "TOLVARIN-SEAL-SHA256:")
string(LENGTH "${marker}" marker_size)
math(EXPR seal_size "${marker_size} + 64")

if(NOT DEFINED EXE OR NOT EXISTS "${EXE}" OR IS_DIRECTORY "${EXE}")
  message(FATAL_ERROR "Seal: no program file to seal (EXE='${EXE}')")
endif()

# The trailer of a file, or nothing, read as hex: the file's end is binary and a text read would
# stop at a NUL or, on Windows, at a Ctrl-Z.
function(read_trailer file out)
  file(SIZE "${file}" size)
  set(tail "")
  if(size GREATER_EQUAL seal_size)
    math(EXPR offset "${size} - ${seal_size}")
    file(READ "${file}" tail OFFSET ${offset} LIMIT ${seal_size} HEX)
  endif()
  string(HEX "${marker}" marker_hex)
  # The read took seal_size bytes, so the marker leaves room for exactly 64 digits; each is 0-9
  # (hex 30 to 39) or a-f (hex 61 to 66).
  if(tail MATCHES "^${marker_hex}(3[0-9]|6[1-6])+$")
    set(${out} "${tail}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

read_trailer("${EXE}" existing)
if(existing)
  message(FATAL_ERROR "Seal: ${EXE} is already sealed; link it again instead of sealing it twice")
endif()

file(SIZE "${EXE}" unsealed_size)
file(SHA256 "${EXE}" digest)
file(APPEND "${EXE}" "${marker}${digest}")

# The append went through the host's text mode; make sure exactly the trailer arrived.
file(SIZE "${EXE}" sealed_size)
math(EXPR expected_size "${unsealed_size} + ${seal_size}")
read_trailer("${EXE}" written)
string(HEX "${marker}${digest}" expected)
if(NOT sealed_size EQUAL expected_size OR NOT written STREQUAL expected)
  message(FATAL_ERROR "Seal: the trailer written to ${EXE} is not the one intended; "
                      "delete the file and link it again")
endif()
