# SPDX-License-Identifier: Apache-2.0
# Makes a jar whose bytes depend on its contents alone: the entries in one
# order (by name, byte by byte, whatever order the file system lists them
# in) and every entry dated DATE, so that two builds of one commit give the
# same file. The jar tool's Created-By line, which names the JDK that ran it
# down to its patch level, is taken out again (packaging/JarManifest.java).
#   cmake -DJAR=<jar tool> -DJAVA=<java> -DMANIFEST_TOOL=<JarManifest.java> -DOUTPUT=<jar> -DDATE=<ISO 8601 time>
#         -DCONTENT=<dir>,<path under it>;... [-DMANIFEST=<file>]
#         [-DMODULE_VERSION=<version>] -P make_jar.cmake
# Each CONTENT pair adds the files at or under <dir>/<path> by their path
# relative to <dir>.
set(arguments "")
foreach(pair IN LISTS CONTENT)
  string(REPLACE "," ";" pair "${pair}")
  list(GET pair 0 dir)
  list(GET pair 1 path)
  if(IS_DIRECTORY "${dir}/${path}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/${path}/*")
  elseif(EXISTS "${dir}/${path}")
    set(files "${path}")
  else()
    message(FATAL_ERROR "make_jar: no ${dir}/${path}")
  endif()
  list(SORT files COMPARE STRING)
  foreach(file IN LISTS files)
    list(APPEND arguments -C "${dir}" "${file}")
  endforeach()
endforeach()
set(options "")
if(DATE)
  list(APPEND options --date=${DATE})
endif()
if(MANIFEST)
  list(APPEND options --manifest ${MANIFEST})
endif()
if(MODULE_VERSION)
  list(APPEND options --module-version ${MODULE_VERSION})
endif()
# Made beside the jar and put in its place only when its bytes differ: a jar
# made again from the same inputs keeps its file, and with it its time, which
# a class-data archive made from it checks (the shell's, demo/). The rename
# leaves a JVM that has the old file open reading the old file.
set(made "${OUTPUT}.new")
file(REMOVE "${made}")
execute_process(COMMAND ${JAR} --create --file ${made} ${options} ${arguments} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${JAVA} ${MANIFEST_TOOL} ${made} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${made}" "${OUTPUT}" RESULT_VARIABLE differs
                OUTPUT_QUIET ERROR_QUIET)
if(differs EQUAL 0)
  file(REMOVE "${made}")
else()
  file(RENAME "${made}" "${OUTPUT}")
endif()
