#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Stands in for the checks of an analyser this machine lacks:
#   missing_tool.sh TOOL
# scripts/install-deps installs every analyser, so under CI (CI=true),
# where the README's test command ran it, a missing one fails; elsewhere
# the checks show as skipped (77), never as passed.
echo "$1 not found (scripts/install-deps installs it): the library's sources are not checked with it"
[ "${CI:-}" = true ] && exit 1
exit 77
