# SPDX-License-Identifier: Apache-2.0
# TAVIN_WERROR: what turns warnings into errors, -Werror for the C and C++
# compilers and for javac alike, or nothing when TAVIN_WARNINGS_AS_ERRORS is
# off. The checks whose very point is a clean compile (the header under
# every C and C++ standard, javadoc's doclint) keep their -Werror whatever
# it says: a warning there is the failure they look for.
if(NOT DEFINED TAVIN_WARNINGS_AS_ERRORS)
  set(TAVIN_WARNINGS_AS_ERRORS ON)
endif()
if(TAVIN_WARNINGS_AS_ERRORS)
  set(TAVIN_WERROR -Werror)
else()
  set(TAVIN_WERROR "")
endif()
