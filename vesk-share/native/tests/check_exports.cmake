# Fails unless the library's dynamic symbol table defines exactly the three
# JNI methods of NativeShareBridge.
execute_process(COMMAND "${NM}" -D --defined-only --format=just-symbols "${LIBRARY}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${out}")
list(FILTER symbols EXCLUDE REGEX "^$")
list(SORT symbols)
set(expected
  Java_com_tarnovel_vesk_share_platform_NativeShareBridge_init
  Java_com_tarnovel_vesk_share_platform_NativeShareBridge_isNativeShareSupported
  Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported: ${symbols}\nexpected: ${expected}")
endif()
