# SPDX-License-Identifier: Apache-2.0
# The one time the artefacts carry: SOURCE_DATE_EPOCH when the caller sets
# it (dpkg-buildpackage takes it from debian/changelog), else the time of the
# checkout's last commit, so that the same commit gives the same jars
# wherever and whenever it is built. Outside a git checkout, with no
# SOURCE_DATE_EPOCH, the jars get the oldest time a zip entry can hold: still
# the same bytes on every build, but no date worth reading.
#   TAVIN_SOURCE_DATE_EPOCH  seconds since 1970
#   TAVIN_SOURCE_DATE        the same as ISO 8601 in UTC, as jar --date takes it
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TAVIN_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  set(tavin_commit_time "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE tavin_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tavin_git_status)
    if(NOT tavin_git_status EQUAL 0)
      set(tavin_commit_time "")
    endif()
    # A new commit changes the time: configure again when HEAD moves.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
      OUTPUT_VARIABLE tavin_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tavin_git_status)
    if(tavin_git_status EQUAL 0 AND EXISTS ${tavin_git_dir}/logs/HEAD)
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tavin_git_dir}/logs/HEAD)
    endif()
  endif()
  if(tavin_commit_time MATCHES "^[0-9]+$")
    set(TAVIN_SOURCE_DATE_EPOCH ${tavin_commit_time})
  else()
    message(STATUS "No SOURCE_DATE_EPOCH and no git history: the jars are dated 1980-01-01")
    set(TAVIN_SOURCE_DATE_EPOCH 315532802)
  endif()
endif()
if(NOT TAVIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH \"${TAVIN_SOURCE_DATE_EPOCH}\" is not a number of seconds")
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(tavin_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${TAVIN_SOURCE_DATE_EPOCH})
string(TIMESTAMP TAVIN_SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
if(tavin_saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${tavin_saved_epoch}")
endif()
message(STATUS "Artefacts dated ${TAVIN_SOURCE_DATE} (SOURCE_DATE_EPOCH ${TAVIN_SOURCE_DATE_EPOCH})")
