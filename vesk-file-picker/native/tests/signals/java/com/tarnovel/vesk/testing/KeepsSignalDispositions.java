package com.tarnovel.vesk.testing;

import com.tarnovel.vesk.testing.SignalDispositions.Disposition;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;
import org.opentest4j.AssertionFailedError;

/**
 * Fails a test after which a signal's disposition (handler, flags or blocked
 * mask) differs from what it was before the test class ran. The virtual machine
 * treats its signal handlers as its own state, and a library loaded into it must
 * leave them as it found them: SIGPIPE above all, which GLib ignores for a moment
 * while it sets up its socket type.
 *
 * <p>The dispositions are read before the class's first test, before anything in
 * it has called the library, and compared after each test: a change shows up
 * after the first test that leaves it. The only changes allowed are those that
 * the Java runtime makes itself when a part of it is first used: a handler from
 * the running JDK's own libraries (libnet and libnio both take SIGRTMAX-2 to
 * wake threads blocked in I/O), and SIGCHLD at its default action with
 * SA_NOCLDSTOP and SA_RESTART, as the first {@link ProcessBuilder#start()}
 * leaves it (the end-to-end tests start their dialog driver so).
 */
public final class KeepsSignalDispositions implements BeforeAllCallback, AfterEachCallback {
    private static final ExtensionContext.Namespace NAMESPACE =
            ExtensionContext.Namespace.create(KeepsSignalDispositions.class);
    private static final String BEFORE = "before";
    private static final Path JDK = Path.of(System.getProperty("java.home")).toAbsolutePath().normalize();
    /** SIGCHLD as the first process start leaves it: SA_NOCLDSTOP, SA_RESTART and glibc's SA_RESTORER. */
    private static final Disposition CHILD_AFTER_PROCESS_START =
            new Disposition("SIGCHLD", "default", "", "0x14000001", "0x0");

    @Override
    public void beforeAll(ExtensionContext context) {
        context.getStore(NAMESPACE).put(BEFORE, SignalDispositions.read());
    }

    @Override
    public void afterEach(ExtensionContext context) {
        @SuppressWarnings("unchecked")
        List<Disposition> before = (List<Disposition>) context.getStore(NAMESPACE).get(BEFORE, List.class);
        if (before == null) {
            throw new IllegalStateException("no dispositions were read before the class ran");
        }
        List<String> changed = changes(before, SignalDispositions.read());
        if (!changed.isEmpty()) {
            throw new AssertionFailedError("signal dispositions changed: " + String.join("; ", changed));
        }
    }

    /** The differences that the Java runtime did not make itself, one text each. */
    private static List<String> changes(List<Disposition> before, List<Disposition> after) {
        List<String> changed = new ArrayList<>();
        for (int i = 0; i < before.size(); i++) {
            Disposition was = before.get(i);
            Disposition is = after.get(i);
            if (!was.equals(is) && !installedByTheJdk(is) && !is.equals(CHILD_AFTER_PROCESS_START)) {
                changed.add("was " + was + ", is " + is);
            }
        }
        return changed;
    }

    private static boolean installedByTheJdk(Disposition d) {
        return !d.file().isEmpty() && Path.of(d.file()).toAbsolutePath().normalize().startsWith(JDK);
    }
}
