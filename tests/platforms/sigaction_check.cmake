# SPDX-License-Identifier: Apache-2.0
# The program that installs signal handlers through the C library's
# sigaction and reads them back with the kernel's struct sigaction through
# the raw rt_sigaction call, and the other way round. Statically linked, so
# that an emulator runs it without a root of its architecture.
add_executable(tavin_sigaction_check ${CMAKE_CURRENT_LIST_DIR}/sigaction_check.cpp)
target_include_directories(tavin_sigaction_check PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../src/main/jni)
target_compile_options(tavin_sigaction_check PRIVATE
  -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion ${TAVIN_WERROR})
set_target_properties(tavin_sigaction_check PROPERTIES LINKER_LANGUAGE C)
target_link_options(tavin_sigaction_check PRIVATE -static)
