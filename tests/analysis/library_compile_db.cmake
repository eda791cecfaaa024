# SPDX-License-Identifier: Apache-2.0
# Writes OUT_DIR/compile_commands.json: the entries of BUILD_DIR's database
# that compile the library itself (target "tavin"), one per source. The full
# database also holds the sanitized rebuilds of the same sources and the
# tests, which the analysers would otherwise check again or stumble over.
#
#   cmake -DBUILD_DIR=... -DOUT_DIR=... -P library_compile_db.cmake
file(READ ${BUILD_DIR}/compile_commands.json all)
string(JSON count LENGTH "${all}")
set(kept "[]")
set(n 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON entry GET "${all}" ${i})
  string(JSON command GET "${entry}" command)
  if(command MATCHES "CMakeFiles/tavin\\.dir/")
    string(JSON kept SET "${kept}" ${n} "${entry}")
    math(EXPR n "${n} + 1")
  endif()
endforeach()
if(n EQUAL 0)
  message(FATAL_ERROR "no entry for the library in ${BUILD_DIR}/compile_commands.json")
endif()
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/compile_commands.json "${kept}\n")
message(STATUS "${n} library sources in ${OUT_DIR}/compile_commands.json")
