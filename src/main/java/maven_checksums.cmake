# SPDX-License-Identifier: Apache-2.0
# Writes <file>.sha1 and <file>.sha256 beside each of FILES, holding the
# digest alone in lower-case hex, as Maven repositories serve them.
#   cmake "-DFILES=<file>;..." -P maven_checksums.cmake
foreach(file IN LISTS FILES)
  foreach(algorithm IN ITEMS SHA1 SHA256)
    file(${algorithm} "${file}" digest)
    string(TOLOWER ${algorithm} extension)
    file(WRITE "${file}.${extension}" "${digest}")
  endforeach()
endforeach()
