// SPDX-License-Identifier: Apache-2.0
/** The README's module my.shell. */
module my.shell {
    requires org.orlet.jni;
}
