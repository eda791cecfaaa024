# Puts one platform's library into the jar's staging tree with its SHA-256
# beside it, in sha256sum's format: the loader refuses a bundled copy whose
# extracted bytes do not match.
#   cmake -DLIBRARY=<built .so> -DDESTINATION=<file in the staging tree> -P stage_native.cmake
cmake_path(GET DESTINATION PARENT_PATH directory)
file(MAKE_DIRECTORY "${directory}")
file(COPY_FILE "${LIBRARY}" "${DESTINATION}")
file(SHA256 "${DESTINATION}" checksum)
cmake_path(GET DESTINATION FILENAME name)
file(WRITE "${DESTINATION}.sha256" "${checksum}  ${name}\n")
