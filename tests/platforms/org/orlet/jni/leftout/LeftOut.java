// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni.leftout;

import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import org.junit.platform.engine.FilterResult;
import org.junit.platform.engine.TestDescriptor;
import org.junit.platform.engine.TestSource;
import org.junit.platform.engine.support.descriptor.ClassSource;
import org.junit.platform.engine.support.descriptor.MethodSource;
import org.junit.platform.launcher.PostDiscoveryFilter;
import org.junit.platform.launcher.TestExecutionListener;
import org.junit.platform.launcher.TestPlan;

/**
 * The cases of the Java suite that cannot run in a foreign or older JVM, each with the reason,
 * and nothing else: every other test class, present or added later, runs there too. The system
 * property {@code tavin.left.out} names the list: {@code emulation} for a JVM of another
 * architecture under qemu-user, {@code jdk11} for Debian 11's OpenJDK 11.
 *
 * <p>On the class path of those runs only, it registers itself with the JUnit launcher through
 * META-INF/services, both as the filter that leaves these cases out and as a listener that prints
 * what was left out and why, and names any entry that matched no test, so that a renamed test
 * cannot hide behind a stale entry (the CTest test fails on that line).
 */
public final class LeftOut implements PostDiscoveryFilter, TestExecutionListener {
    /** "class" or "class#method" (every invocation of the method): why it cannot run there. */
    private static final Map<String, String> UNDER_EMULATION =
            Map.of(
                    "org.orlet.jni.LoadingTest",
                    "starts JVMs of the emulated architecture, which the host cannot execute"
                            + " (the emulator runs only the JVM it was given)");

    /** What needs a newer Java than 11, the oldest the jar is built for. */
    private static final String JVMS_WITH_NATIVE_ACCESS =
            "starts JVMs with --enable-native-access, an option of Java 17 on, which Java 11"
                    + " refuses (\"Unrecognized option\") before it runs anything";

    private static final Map<String, String> ON_JDK11 =
            Map.of(
                    "org.orlet.jni.LoadingTest#aProgramStartsAChildThroughTheJarAlone",
                    JVMS_WITH_NATIVE_ACCESS,
                    "org.orlet.jni.LoadingTest#sixteenJvmsStartingAtOnceEachLoadTheirOwnCopy",
                    JVMS_WITH_NATIVE_ACCESS,
                    "org.orlet.jni.LoadingTest#whenNothingLoadsTheErrorNamesEveryPlaceTried",
                    JVMS_WITH_NATIVE_ACCESS,
                    "org.orlet.jni.LoadingTest#theLibraryComesFromTheFirstPlaceInOrder",
                    JVMS_WITH_NATIVE_ACCESS);

    private static final String LIST = System.getProperty("tavin.left.out", "");

    static final Map<String, String> LEFT_OUT =
            LIST.equals("emulation") ? UNDER_EMULATION : LIST.equals("jdk11") ? ON_JDK11 : Map.of();

    /** Filled by the filter during discovery, read by the listener once the run starts. */
    private static final Set<String> MATCHED = ConcurrentHashMap.newKeySet();

    @Override
    public FilterResult apply(TestDescriptor descriptor) {
        Optional<String> entry = entryFor(descriptor.getSource().orElse(null));
        if (entry.isEmpty()) {
            return FilterResult.included("runs under emulation");
        }
        MATCHED.add(entry.get());
        return FilterResult.excluded(LEFT_OUT.get(entry.get()));
    }

    private static Optional<String> entryFor(TestSource source) {
        String className;
        String methodKey = null;
        if (source instanceof MethodSource) {
            MethodSource method = (MethodSource) source;
            className = method.getClassName();
            methodKey = className + "#" + method.getMethodName();
        } else if (source instanceof ClassSource) {
            className = ((ClassSource) source).getClassName();
        } else {
            return Optional.empty();
        }
        if (methodKey != null && LEFT_OUT.containsKey(methodKey)) {
            return Optional.of(methodKey);
        }
        return LEFT_OUT.containsKey(className) ? Optional.of(className) : Optional.empty();
    }

    @Override
    public void testPlanExecutionStarted(TestPlan plan) {
        if (!LIST.equals("emulation") && !LIST.equals("jdk11")) {
            System.out.println("left-out entry matches no test: no list named \"" + LIST + "\"");
        }
        for (Map.Entry<String, String> e : new TreeMap<>(LEFT_OUT).entrySet()) {
            if (MATCHED.contains(e.getKey())) {
                System.out.println("left out (" + LIST + "): " + e.getKey() + ": " + e.getValue());
            } else {
                System.out.println("left-out entry matches no test: " + e.getKey());
            }
        }
    }
}
