// SPDX-License-Identifier: Apache-2.0
/** A program of its own module that uses libtavin through the module org.orlet.jni. */
module org.orlet.probe {
    requires org.orlet.jni;
}
