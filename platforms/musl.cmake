# SPDX-License-Identifier: Apache-2.0
# Debian's GNU compiler of one architecture (TAVIN_GNU_TRIPLET) building
# against musl instead of glibc: TAVIN_MUSL_FLAGS (platforms/CMakeLists.txt)
# hold musl's gcc specs, as musl-gcc passes them, which take the system
# headers, the start files and the C library from musl's directories. The C
# driver compiles the C++ sources too, so that no C++ header or run-time
# library of glibc's is offered; the library needs none.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TAVIN_GNU_TRIPLET}")
set(CMAKE_C_COMPILER ${TAVIN_GNU_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIN_GNU_TRIPLET}-gcc)
string(REPLACE ";" " " tavin_musl_flags "${TAVIN_MUSL_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${tavin_musl_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tavin_musl_flags}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVIN_GNU_TRIPLET TAVIN_MUSL_FLAGS)
