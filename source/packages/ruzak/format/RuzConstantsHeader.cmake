# Turns the checked-in format constants (RuzConstants.txt) into a C++ header.
#   cmake -DINPUT=<RuzConstants.txt> -DOUTPUT=<RuzConstants.h> -P RuzConstantsHeader.cmake
# Every value line is "<name> <hex> <hex> ..."; lines of one name are concatenated in file order.
file(STRINGS "${INPUT}" lines REGEX "^[a-z]")
set(names)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([a-z0-9_]+) (.+)$")
    message(FATAL_ERROR "${INPUT}: malformed line: ${line}")
  endif()
  set(name ${CMAKE_MATCH_1})
  string(REGEX REPLACE " +" ";" items "${CMAKE_MATCH_2}")
  if(NOT DEFINED values_${name})
    list(APPEND names ${name})
    set(values_${name})
  endif()
  list(APPEND values_${name} ${items})
endforeach()

# expect(<name> <count>): fails the build when the file lacks a name or holds the wrong number of values.
function(expect name count)
  list(LENGTH values_${name} found)
  if(NOT found EQUAL count)
    message(FATAL_ERROR "${INPUT}: ${name} has ${found} values, expected ${count}")
  endif()
endfunction()
foreach(name hash_start_a hash_start_b cipher_schedule hash_table_key block_table_key)
  expect(${name} 1)
endforeach()
expect(case_map 256)
foreach(row 0 1 2 3 4)
  expect(crypt_table_${row} 256)
endforeach()

# initializer(<out> <name>): the values of a name as the body of a C++ initializer list, 8 per line.
function(initializer out name)
  set(text "")
  set(column 0)
  foreach(value IN LISTS values_${name})
    if(column EQUAL 0)
      string(APPEND text "\n    ")
    else()
      string(APPEND text " ")
    endif()
    string(APPEND text "${value},")
    math(EXPR column "(${column} + 1) % 8")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

initializer(case_map case_map)
set(rows "")
foreach(row 0 1 2 3 4)
  initializer(body crypt_table_${row})
  string(APPEND rows "  {${body}\n  },\n")
endforeach()

set(text "// Generated from RuzConstants.txt by RuzConstantsHeader.cmake: do not edit.
// The fixed data of the archive format shared by every reader and writer.
#pragma once
#include <cstdint>

namespace Tarnvale::Ruzak::Constants {

inline constexpr uint32_t kHashStartA = ${values_hash_start_a};
inline constexpr uint32_t kHashStartB = ${values_hash_start_b};
inline constexpr uint32_t kCipherSchedule = ${values_cipher_schedule};
inline constexpr uint32_t kHashTableKey = ${values_hash_table_key};
inline constexpr uint32_t kBlockTableKey = ${values_block_table_key};

inline constexpr uint8_t kCaseMap[256] = {${case_map}
};

inline constexpr uint32_t kCryptTable[5][256] = {
${rows}};

}  // namespace Tarnvale::Ruzak::Constants
")
file(WRITE "${OUTPUT}" "${text}")
