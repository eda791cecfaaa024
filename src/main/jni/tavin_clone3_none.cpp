// SPDX-License-Identifier: Apache-2.0
/*
 * Linux on an architecture whose clone3 entry is not written: the launch
 * never asks for clone3 and starts every child with vfork, the path the
 * suites also run on x86_64 by refusing clone3.
 */
#include <cerrno>

#include "tavin_clone3.hpp"

bool _tavin_clone3_has_entry() { return false; }

long _tavin_clone3_call(_tavin_clone3_args * /*cl*/, const _tavin_launch_plan * /*plan*/) { return -ENOSYS; }
