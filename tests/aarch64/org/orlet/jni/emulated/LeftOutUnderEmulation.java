package org.orlet.jni.emulated;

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
 * The cases of the Java suite that cannot run in the arm64 JVM under qemu-aarch64, each with the
 * reason, and nothing else: every other test class, present or added later, runs there too.
 *
 * <p>On the class path of the emulated run only, it registers itself with the JUnit launcher
 * through META-INF/services, both as the filter that leaves these cases out and as a listener
 * that prints what was left out and why, and names any entry that matched no test, so that a
 * renamed test cannot hide behind a stale entry (the CTest test fails on that line).
 */
public final class LeftOutUnderEmulation implements PostDiscoveryFilter, TestExecutionListener {
    /** "class" or "class#method" (every invocation of the method): why it cannot run there. */
    static final Map<String, String> LEFT_OUT =
            Map.of(
                    "org.orlet.jni.ProgramIsolationTest#aProcessBuilderChildSeesEndOfFileWhileTheLibrarysChildRuns",
                    "its other child is a ProcessBuilder cat, started through jspawnhelper",
                    "org.orlet.jni.ProgramIsolationTest#theProgramGetsOnlyTheStandardDescriptorsAndTheJvmKeepsAllOfItsOwn",
                    "holds a ProcessBuilder child's pipe among the JVM's descriptors, and"
                            + " ProcessBuilder starts children through jspawnhelper",
                    "org.orlet.jni.LoadingTest",
                    "starts every JVM it checks with ProcessBuilder, through jspawnhelper",
                    "org.orlet.jni.LaunchTest#concurrentLaunchesEachGetTheirOwnChild",
                    "8 threads starting children at once, which hangs under qemu-user as"
                            + " StressTest does (seen twice in two runs: the children left in a"
                            + " futex wait in the emulator's libglib before close_range)",
                    "org.orlet.jni.StressTest",
                    "16 threads starting children at once: under qemu-user a child forked while"
                            + " another thread of the emulator holds one of the emulator's own locks"
                            + " hangs in that lock before it reaches execv (seen: children in a futex"
                            + " wait on a mutex in the emulator's libglib, holding other children's"
                            + " pipes open, so that their waits never end)");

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
        for (Map.Entry<String, String> e : new TreeMap<>(LEFT_OUT).entrySet()) {
            if (MATCHED.contains(e.getKey())) {
                System.out.println("left out under emulation: " + e.getKey() + ": " + e.getValue());
            } else {
                System.out.println("left-out entry matches no test: " + e.getKey());
            }
        }
    }
}
