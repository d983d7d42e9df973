# Installs a built tree to a fresh prefix, then configures, builds and runs
# examples/cpp against it through find_package(Veltra3), as a user would.
# Installing only copies: the library is not rebuilt.
#
#   cmake -DVELTRA_BUILD=<build dir> -DVELTRA_EXAMPLE=<examples/cpp> -DVELTRA_WORK=<scratch dir>
#         -DVELTRA_GENERATOR=<generator> -DVELTRA_CXX=<compiler> [-DVELTRA_LAUNCHER=ccache]
#         [-DVELTRA_FLAGS=<flags for compiling and linking>] -P TestInstalledPackage.cmake
cmake_minimum_required(VERSION 3.24)

function(veltra_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${shown}")
  endif()
endfunction()

file(REMOVE_RECURSE "${VELTRA_WORK}")
set(prefix "${VELTRA_WORK}/prefix")
set(build "${VELTRA_WORK}/build")
veltra_step(${CMAKE_COMMAND} --install "${VELTRA_BUILD}" --prefix "${prefix}")
set(configure ${CMAKE_COMMAND} -S "${VELTRA_EXAMPLE}" -B "${build}" -G "${VELTRA_GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${VELTRA_CXX})
if(VELTRA_LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${VELTRA_LAUNCHER})
endif()
if(VELTRA_FLAGS)
  list(APPEND configure "-DCMAKE_CXX_FLAGS=${VELTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${VELTRA_FLAGS}")
endif()
veltra_step(${configure})
veltra_step(${CMAKE_COMMAND} --build "${build}")
veltra_step("${build}/bell_expectation")
veltra_step("${build}/transpile_and_mps")
