# Installs a build's staged deliverables, stripped, into an empty folder.
# Usage: cmake -DBUILD_DIR=build/linux -DPREFIX=build/linux/staged -P install-stripped.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --strip failed")
endif()
