// SPDX-License-Identifier: Apache-2.0
/** A shell author's module, built by Maven against org.orlet:tavin. */
module org.orlet.mavenuser {
    requires org.orlet.jni;
}
