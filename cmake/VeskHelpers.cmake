# Build helpers shared by the three deliverables.
include_guard(GLOBAL)

set(VESK_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." CACHE INTERNAL "")
cmake_path(NORMAL_PATH VESK_SOURCE_DIR)

# --- Compiler flags -----------------------------------------------------------
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()

if(VESK_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VESK_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VESK_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VESK_SANITIZER must be empty, address or thread")
endif()

# --- Where deliverables are staged: dist/<os>-<arch>/ --------------------------
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VESK_DIST_OS linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(VESK_DIST_OS macos)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(VESK_DIST_OS windows)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" VESK_DIST_OS)
endif()

function(vesk_normalize_arch out arch)
  string(TOLOWER "${arch}" a)
  if(a MATCHES "^(amd64|x86_64|x64)$")
    set(a x86_64)
  elseif(a MATCHES "^(arm64|aarch64)$")
    set(a arm64)
  endif()
  set(${out} "${a}" PARENT_SCOPE)
endfunction()
vesk_normalize_arch(VESK_DEFAULT_ARCH "${CMAKE_SYSTEM_PROCESSOR}")

# vesk_stage(<target> [ARCH <arch>]): install the target into dist/<os>-<arch>/.
# Deliverables are staged without their debug information: install with
# `cmake --install <build> --prefix dist --strip` (the build tree keeps the
# unstripped files for debugging).
function(vesk_stage target)
  cmake_parse_arguments(A "" "ARCH" "" ${ARGN})
  if(A_ARCH)
    vesk_normalize_arch(arch "${A_ARCH}")
  else()
    set(arch "${VESK_DEFAULT_ARCH}")
  endif()
  install(TARGETS ${target}
    RUNTIME DESTINATION "${VESK_DIST_OS}-${arch}"
    LIBRARY DESTINATION "${VESK_DIST_OS}-${arch}")
  set_property(TARGET ${target} PROPERTY VESK_STAGE_SUBDIR "${VESK_DIST_OS}-${arch}")
endfunction()

# --- macOS deployment targets --------------------------------------------------
# The oldest macOS each deliverable runs on. The `macos` preset sets
# CMAKE_OSX_DEPLOYMENT_TARGET to the libraries' version, so everything it
# builds (the static libraries linked into the JNI libraries too) gets at
# least that. Each JNI library names the libraries' version itself, and a
# target that needs a newer system names its own with
# vesk_macos_deployment_target: CMake puts target options after its own
# -mmacosx-version-min, and the compiler and linker take the last one.
# The libraries' own calls need 10.12 (convertPointFromScreen:); 10.13 is the
# oldest system that current Xcode toolchains build for, and the first whose
# C++ library has the exceptions of std::optional and std::variant.
set(VESK_MACOS_LIBRARY_DEPLOYMENT_TARGET "10.13")

# vesk_macos_deployment_target(<target> <version>): compile and link <target>
# for macOS <version> and newer. Nothing on other platforms.
function(vesk_macos_deployment_target target version)
  if(APPLE)
    target_compile_options(${target} PRIVATE "-mmacosx-version-min=${version}")
    target_link_options(${target} PRIVATE "-mmacosx-version-min=${version}")
  endif()
endfunction()

# --- JNI ------------------------------------------------------------------------
if(NOT TARGET vesk_jni_headers)
  add_library(vesk_jni_headers INTERFACE)
  if(NOT CMAKE_CROSSCOMPILING)
    if(NOT DEFINED ENV{JAVA_HOME})
      # Let FindJNI look in the JDK that javac on PATH belongs to.
      find_program(_vesk_javac javac)
      if(_vesk_javac)
        file(REAL_PATH "${_vesk_javac}" _vesk_javac_real)
        cmake_path(GET _vesk_javac_real PARENT_PATH _vesk_jdk_bin)
        cmake_path(GET _vesk_jdk_bin PARENT_PATH _vesk_jdk)
        set(ENV{JAVA_HOME} "${_vesk_jdk}")
      endif()
    endif()
    find_package(JNI REQUIRED)
    target_include_directories(vesk_jni_headers SYSTEM INTERFACE ${JNI_INCLUDE_DIRS})
  else()
    # Cross builds take jni.h from the host JDK; the platform part (jni_md.h)
    # is provided for the target by the JNI layer itself.
    set(VESK_HOST_JAVA_HOME "$ENV{JAVA_HOME}" CACHE PATH "Host JDK providing jni.h for cross builds")
    if(NOT VESK_HOST_JAVA_HOME)
      file(GLOB _jdks LIST_DIRECTORIES true /usr/lib/jvm/java-17-openjdk-*)
      list(GET _jdks 0 _jdk)
      set(VESK_HOST_JAVA_HOME "${_jdk}" CACHE PATH "" FORCE)
    endif()
    set(VESK_HOST_JNI_INCLUDE "${VESK_HOST_JAVA_HOME}/include" CACHE PATH "")
    target_include_directories(vesk_jni_headers SYSTEM INTERFACE "${VESK_HOST_JNI_INCLUDE}")
  endif()
endif()

# vesk_jni_library(<target> <sources...>): a JNI shared library that exports
# nothing but its Java_* entry points.
function(vesk_jni_library target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE vesk_jni_headers)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${VESK_SOURCE_DIR}/cmake/jni-exports.map")
    if(VESK_SANITIZER STREQUAL "")
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VESK_SOURCE_DIR}/cmake/jni-exports.map")
  elseif(APPLE)
    target_link_options(${target} PRIVATE
      "LINKER:-exported_symbols_list,${VESK_SOURCE_DIR}/cmake/jni-exports.macos.txt")
    vesk_macos_deployment_target(${target} "${VESK_MACOS_LIBRARY_DEPLOYMENT_TARGET}")
  elseif(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
        "LINKER:--exclude-all-symbols")
    endif()
  endif()
endfunction()

# --- macOS code on Linux, for its tests -----------------------------------------
# vesk_macos_standin_available(<out>): whether this Linux test build can build
# the libraries' macOS code against GCC's Objective-C runtime (Debian
# libobjc-12-dev) and the AppKit stand-in; the check runs once per build.
function(vesk_macos_standin_available out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT VESK_TEST_BUILD)
    return()
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES objc)
  check_cxx_source_compiles([[
    #include <objc/message.h>
    #include <objc/runtime.h>
    int main() { return objc_getClass("NSObject") != Nil && objc_msg_lookup != nullptr; }
  ]] VESK_HAVE_GNU_OBJC_RUNTIME)
  if(NOT VESK_HAVE_GNU_OBJC_RUNTIME)
    message(WARNING "GCC's Objective-C runtime (libobjc-12-dev) missing: the macOS code is not tested")
    return()
  endif()
  if(NOT TARGET vesk_standin_appkit)
    add_subdirectory("${VESK_SOURCE_DIR}/standins/appkit" "${CMAKE_BINARY_DIR}/standins/appkit")
  endif()
  set(${out} ON PARENT_SCOPE)
endfunction()

# --- Tests ------------------------------------------------------------------------
set(VESK_TEST_BUILD ${VESK_BUILD_TESTS})
if(VESK_TEST_BUILD)
  enable_testing()
endif()

set(VESK_ENABLE_JVM_TESTS OFF)
set(VESK_ENABLE_FUZZ OFF)
if(VESK_TEST_BUILD AND VESK_SANITIZER STREQUAL "" AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(Java 17 COMPONENTS Runtime Development)
  find_file(VESK_JUNIT_JAR junit-platform-console-standalone.jar PATHS /usr/share/java NO_DEFAULT_PATH)
  if(Java_FOUND AND VESK_JUNIT_JAR)
    set(VESK_ENABLE_JVM_TESTS ON)
  else()
    message(WARNING "Java 17 or JUnit 5 (Debian junit5) missing: JVM tests are not registered")
  endif()
  find_program(VESK_CLANGXX NAMES clang++-14 clang++)
  if(VESK_CLANGXX)
    set(VESK_ENABLE_FUZZ ON)
  endif()
endif()

# --- Windows cross builds: static runtime, tests under Wine ----------------------
if(MINGW)
  # Everything this build links, tests included, carries libgcc, libstdc++ and
  # winpthreads inside: each binary then needs only Windows' own DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
set(VESK_WINE_TESTS OFF)
if(VESK_TEST_BUILD AND WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(VESK_WINE NAMES wine)
  if(VESK_WINE)
    set(VESK_WINE_TESTS ON)
    # Every Windows test program runs in this build's own Wine prefix.
    set(VESK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    set(VESK_WINE_RUN "${VESK_SOURCE_DIR}/scripts/wine-run.sh" --prefix "${VESK_WINE_PREFIX}")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE_RUN})
    add_test(NAME wine_prefix COMMAND ${VESK_WINE_RUN} --init)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 240 LABELS wine)
    add_test(NAME wine_prefix_shutdown COMMAND ${VESK_WINE_RUN} --shutdown)
    set_tests_properties(wine_prefix_shutdown PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60 LABELS wine)
  else()
    message(WARNING "Wine missing: the Windows tests are not registered")
  endif()
endif()

# vesk_wine_test(<test>...): these tests run Windows programs under Wine, in
# the prefix that the wine_prefix test makes (${VESK_WINE_PREFIX}). All of them
# share that prefix's Xvfb display: Linux-side helpers that look at or drive
# its windows (xdotool, import) run through `${VESK_WINE_RUN} --host <cmd>`.
function(vesk_wine_test)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS wine)
endfunction()

if(VESK_TEST_BUILD)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # GoogleTest built for the target from Debian's sources (package googletest).
    set(VESK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    if(VESK_WINE_TESTS AND EXISTS "${VESK_GOOGLETEST_SOURCE}/CMakeLists.txt" AND NOT TARGET gtest)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      # Its own CMake files name the targets GTest::gtest, GTest::gtest_main, GTest::gmock.
      add_subdirectory("${VESK_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    endif()
    if(TARGET gtest)
      set(GTest_FOUND TRUE)
    endif()
  else()
    find_package(GTest)
  endif()
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest missing: unit tests are not built")
  endif()
  include(GoogleTest)
endif()

# vesk_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# In the ThreadSanitizer build only tests labelled "tsan" are built.
function(vesk_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VESK_TEST_BUILD OR NOT GTest_FOUND)
    return()
  endif()
  if(VESK_SANITIZER STREQUAL "thread" AND NOT "tsan" IN_LIST A_LABELS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(VESK_WINE_TESTS)
    target_link_libraries(${name} PRIVATE ${A_LIBS} vesk_windows_gtest_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  # gtest_discover_tests cannot pass a list-valued property: one label per test.
  if("tsan" IN_LIST A_LABELS)
    set(labels tsan)
  else()
    set(labels unit)
  endif()
  if(VESK_WINE_TESTS)
    # Starting a program under Wine costs about a second: one test per program
    # rather than one per case (and no listing of the cases at build time).
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS unit)
    vesk_wine_test(${name})
    return()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
endfunction()

# --- The staged deliverables, as a test build stages them --------------------------
# Test builds without sanitizers install themselves stripped into
# ${VESK_STAGED_DIR} (the ctest fixture "staged"), as the build command stages
# dist/: the export checks and the JVM tests then look at the files that ship.
set(VESK_STAGED_TESTS OFF)
if(VESK_TEST_BUILD AND VESK_SANITIZER STREQUAL "" AND NOT APPLE)
  set(VESK_STAGED_TESTS ON)
  set(VESK_STAGED_DIR "${CMAKE_BINARY_DIR}/staged")
  add_test(NAME staged_install
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${VESK_STAGED_DIR}
            -P "${VESK_SOURCE_DIR}/cmake/install-stripped.cmake")
  set_tests_properties(staged_install PROPERTIES FIXTURES_SETUP staged TIMEOUT 120 LABELS unit)
endif()

# vesk_staged_dir(<out> <target>): the folder under ${VESK_STAGED_DIR} where
# the "staged" fixture puts <target>; empty when the target is not staged or
# this build stages nothing for its tests.
function(vesk_staged_dir out target)
  get_target_property(subdir ${target} VESK_STAGE_SUBDIR)
  if(VESK_STAGED_TESTS AND subdir)
    set(${out} "${VESK_STAGED_DIR}/${subdir}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# vesk_add_jvm_test(<name> JAVA_SOURCES ... CLASSES ... LIBRARY_DIRS ...
#                   [DEPENDS targets] [WRAPPER cmd...] [TIMEOUT s] [ENVIRONMENT K=V...] [LABELS ...]
#                   [FIXTURES ctest-fixtures...])
# Compiles the Java sources against JUnit 5 and runs the given test classes in a
# real JVM with -Xcheck:jni; any JNI warning fails the test.
function(vesk_add_jvm_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "JAVA_SOURCES;CLASSES;LIBRARY_DIRS;DEPENDS;WRAPPER;ENVIRONMENT;LABELS;FIXTURES" ${ARGN})
  if(NOT VESK_ENABLE_JVM_TESTS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}-classes")
  add_custom_command(
    OUTPUT "${out}/.stamp"
    COMMAND ${CMAKE_COMMAND} -E remove_directory "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -Xlint:all
            -cp "${VESK_JUNIT_JAR}" -d "${out}" ${A_JAVA_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch "${out}/.stamp"
    DEPENDS ${A_JAVA_SOURCES}
    COMMENT "Compiling Java tests ${name}"
    VERBATIM)
  add_custom_target(${name}_java ALL DEPENDS "${out}/.stamp")
  if(A_DEPENDS)
    add_dependencies(${name}_java ${A_DEPENDS})
  endif()
  set(selects)
  foreach(c IN LISTS A_CLASSES)
    list(APPEND selects "--select-class=${c}")
  endforeach()
  string(JOIN ":" libpath ${A_LIBRARY_DIRS})
  add_test(NAME ${name}
    COMMAND ${A_WRAPPER} "${VESK_SOURCE_DIR}/scripts/run-jvm-test.sh"
            "${Java_JAVA_EXECUTABLE}" "${libpath}" "${out}" "${VESK_JUNIT_JAR}" ${selects})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "jvm;${A_LABELS}")
  if(A_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  if(A_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
endfunction()

# vesk_add_exports_test(<name> <library-target> <symbols...>): the library's
# dynamic symbol table must define exactly these symbols (Linux builds); a
# Windows DLL must export exactly these names and import only system DLLs.
# The test <name>_staged checks the same of the staged (stripped) file, which
# must also carry no debug information.
function(vesk_add_exports_test name target)
  if(VESK_TEST_BUILD AND WIN32 AND CMAKE_OBJDUMP)
    set(check -DOBJDUMP=${CMAKE_OBJDUMP} -P "${VESK_SOURCE_DIR}/cmake/check-pe-exports.cmake")
  elseif(VESK_TEST_BUILD AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_NM AND VESK_SANITIZER STREQUAL "")
    set(check -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP} -P "${VESK_SOURCE_DIR}/cmake/check-exports.cmake")
  else()
    return()
  endif()
  string(JOIN "\\;" expected ${ARGN})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> "-DEXPECTED=${expected}" ${check})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60 LABELS unit)
  vesk_staged_dir(staged ${target})
  if(staged)
    add_test(NAME ${name}_staged
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=${staged}/$<TARGET_FILE_NAME:${target}> "-DEXPECTED=${expected}"
              -DNO_DEBUG_INFO=ON ${check})
    set_tests_properties(${name}_staged PROPERTIES TIMEOUT 60 LABELS unit FIXTURES_REQUIRED staged)
  endif()
endfunction()
