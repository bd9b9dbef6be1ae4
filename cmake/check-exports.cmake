# Fails unless the library's dynamic symbol table defines exactly the expected
# symbols; with -DNO_DEBUG_INFO=ON -DOBJDUMP=objdump, also that it carries no
# debug information.
# Usage: cmake -DNM=nm -DLIBRARY=lib.so -DEXPECTED="a;b;c" -P check-exports.cmake
cmake_minimum_required(VERSION 3.25)
if(NO_DEBUG_INFO)
  include("${CMAKE_CURRENT_LIST_DIR}/no-debug-info.cmake")
  vesk_check_no_debug_info("${OBJDUMP}" "${LIBRARY}")
endif()
execute_process(COMMAND "${NM}" -D --defined-only --format=just-symbols "${LIBRARY}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${out}")
list(FILTER symbols EXCLUDE REGEX "^$")
list(SORT symbols)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported: ${symbols}\nexpected: ${expected}")
endif()
