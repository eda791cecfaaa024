# SPDX-License-Identifier: Apache-2.0
# Puts one platform's library into the jar's staging tree with its SHA-256
# beside it, in sha256sum's format: the loader refuses a bundled copy whose
# extracted bytes do not match. With OBJCOPY (that architecture's), the copy
# is stripped and its debug information kept in DEBUG_DIR, which the copy's
# .gnu_debuglink names, so that a debugger pointed there finds it.
# A Mach-O library (a .dylib DESTINATION) is stripped of its local symbols
# by OBJCOPY, then llvm-strip.
#   cmake -DLIBRARY=<built .so> -DDESTINATION=<file in the staging tree>
#         [-DOBJCOPY=<objcopy> -DDEBUG_DIR=<directory>] -P stage_native.cmake
cmake_path(GET DESTINATION PARENT_PATH directory)
cmake_path(GET DESTINATION FILENAME name)
file(MAKE_DIRECTORY "${directory}")
if(OBJCOPY AND name MATCHES "[.]dylib$")
  # Mach-O, with llvm-strip as OBJCOPY: the local symbols go (-x), which
  # lld's Mach-O linker cannot drop itself; llvm-strip signs an arm64 copy
  # again, as the system demands of every arm64 library it maps.
  execute_process(COMMAND ${OBJCOPY} -x -o "${DESTINATION}" "${LIBRARY}" COMMAND_ERROR_IS_FATAL ANY)
elseif(OBJCOPY)
  file(MAKE_DIRECTORY "${DEBUG_DIR}")
  set(debug "${DEBUG_DIR}/${name}.debug")
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug "${LIBRARY}" "${debug}" COMMAND_ERROR_IS_FATAL ANY)
  # The link is made from the debug file's directory, so that only its name
  # is recorded, as debuggers look it up.
  execute_process(COMMAND ${OBJCOPY} --strip-debug --strip-unneeded "--add-gnu-debuglink=${name}.debug"
                          "${LIBRARY}" "${DESTINATION}"
                  WORKING_DIRECTORY "${DEBUG_DIR}" COMMAND_ERROR_IS_FATAL ANY)
else()
  file(COPY_FILE "${LIBRARY}" "${DESTINATION}")
endif()
file(SHA256 "${DESTINATION}" checksum)
file(WRITE "${DESTINATION}.sha256" "${checksum}  ${name}\n")
