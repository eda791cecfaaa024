#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs one fuzz target on a fresh working corpus seeded from the checked-in
# one, so a run never writes into the source tree.
#
#   run_fuzzer.sh TARGET WORK_DIR SEED_DIR [libFuzzer options...]
#
# A crash leaves its input as WORK_DIR/crash-* (and the like), to replay with
# "TARGET WORK_DIR/crash-...".
set -eu
target=$1 work=$2 seeds=$3
shift 3
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
exec "$target" -artifact_prefix="$work/" -print_final_stats=1 "$@" "$work/corpus" "$seeds"
