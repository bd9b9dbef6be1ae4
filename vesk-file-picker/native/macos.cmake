# The macOS file-dialog facility (src/platform/macos/): plain C++ over the
# Objective-C runtime's C functions and libdispatch's function API.
#
# On a Mac it is the library's facility. On Linux it is also built, against
# GCC's Objective-C runtime and the AppKit stand-in (standins/appkit), for its
# tests only (tests/macos/).
set(VESK_PICKER_MACOS_SOURCES
  src/platform/macos/completion_handler.cpp
  src/platform/macos/facility_macos.cpp
  src/platform/macos/panel.cpp
  src/platform/macos/parent_window.cpp
  src/platform/posix/description_heap_malloc.cpp)

# The Objective-C binding layer, shared with the share library.
if(NOT TARGET vesk_objc)
  add_subdirectory(objc)
endif()

# vesk_picker_macos_library(<library> <core>): the macOS library: x86_64,
# linking AppKit, Foundation and CoreGraphics, staged in dist/macos-x86_64/.
function(vesk_picker_macos_library library core)
  target_link_libraries(${core} PUBLIC vesk_objc
    "-framework AppKit" "-framework Foundation" "-framework CoreGraphics")
  if(NOT CMAKE_OSX_ARCHITECTURES)
    set_target_properties(${library} ${core} PROPERTIES OSX_ARCHITECTURES x86_64)
    get_target_property(_arch vesk_jni OSX_ARCHITECTURES)
    if(NOT _arch)
      set_target_properties(vesk_jni PROPERTIES OSX_ARCHITECTURES x86_64)
    endif()
  endif()
  vesk_stage(${library} ARCH x86_64)
endfunction()

# vesk_picker_macos_standin_tests(): on Linux, the portable core with the
# macOS platform types and the macOS facility, against GCC's Objective-C
# runtime and the stand-in, and the tests that run it.
function(vesk_picker_macos_standin_tests)
  vesk_macos_standin_available(available)
  if(NOT available)
    return()
  endif()
  add_library(vesk_picker_macos_core STATIC ${VESK_PICKER_CORE_SOURCES} ${VESK_PICKER_MACOS_SOURCES})
  target_include_directories(vesk_picker_macos_core PUBLIC
    "${CMAKE_CURRENT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}/src/platform/macos")
  # Declarations only; the stand-in library itself is linked by the tests.
  target_link_libraries(vesk_picker_macos_core PUBLIC vesk_jni vesk_objc vesk_standin_darwin_headers)
  set_target_properties(vesk_picker_macos_core PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_subdirectory(tests/macos)
endfunction()
