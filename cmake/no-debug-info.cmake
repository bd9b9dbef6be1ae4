# vesk_check_no_debug_info(<objdump> <file>): fails when the file has debug
# sections (DWARF .debug_*, or a .gnu_debuglink pointing at them).
function(vesk_check_no_debug_info objdump file)
  execute_process(COMMAND "${objdump}" -h "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -h failed on ${file}")
  endif()
  string(REGEX MATCHALL "[ \t](\\.debug_[A-Za-z_.]+|\\.gnu_debuglink)[ \t]" sections "${out}")
  if(sections)
    list(TRANSFORM sections STRIP)
    message(FATAL_ERROR "${file} carries debug information: ${sections}")
  endif()
endfunction()
