# SPDX-License-Identifier: Apache-2.0
# Debian's cross compiler and binutils for one GNU triplet (TAVIN_TRIPLET,
# a column of platforms.txt), with the C library of that architecture that
# they ship in /usr/<triplet>.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TAVIN_TRIPLET}")
set(CMAKE_C_COMPILER ${TAVIN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIN_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVIN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${TAVIN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks build projects of their own, which must see it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVIN_TRIPLET)
