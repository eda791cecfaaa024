# SPDX-License-Identifier: Apache-2.0
# macOS for one architecture (TAVIN_DARWIN_ARCH, arm64 or x86_64) from Linux:
# clang's Darwin target and lld's Mach-O linker, with no SDK. The library's
# sources see the Darwin declarations of platforms/darwin instead of the
# SDK's headers and link against the text stub of libSystem beside them;
# TAVIN_DARWIN_LAYER tells src/main/jni so. On a Mac none of this is used:
# the same CMake with Xcode builds natively (docs/platforms.md).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${TAVIN_DARWIN_ARCH})
set(CMAKE_OSX_ARCHITECTURES ${TAVIN_DARWIN_ARCH} CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TAVIN_DARWIN_ARCH}-apple-darwin)
set(CMAKE_CXX_COMPILER_TARGET ${TAVIN_DARWIN_ARCH}-apple-darwin)
find_program(TAVIN_LD64_LLD NAMES ld64.lld ld64.lld-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
# The linker version makes clang pass -platform_version, which lld requires,
# instead of the older -macosx_version_min.
set(tavin_link_flags "-fuse-ld=${TAVIN_LD64_LLD} -mlinker-version=711")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tavin_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tavin_link_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tavin_link_flags}")
# Without an SDK no program links: the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TAVIN_DARWIN_LAYER ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVIN_DARWIN_ARCH)
