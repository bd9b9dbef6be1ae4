package com.tarnovel.vesk.picker.platform;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * The macOS file-dialog facility in a real JVM, built on Linux against GCC's
 * Objective-C runtime and the AppKit stand-in, whose application runs no
 * event loop: a dialog asked for on a Java thread shows nothing and fails.
 */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class MacosStandinBridgeTest {
    private static final String OFF_MAIN_THREAD = "Native panic: The process runs without a windowed environment, "
            + "in which a dialog cannot be spawned from a thread other than the main thread";

    @Test
    void showFromAJavaThreadWithoutEventLoopThrowsNativePanic() throws InterruptedException {
        NativeFilePickerBridge bridge = new NativeFilePickerBridge();
        AtomicReference<String[]> result = new AtomicReference<>();
        AtomicReference<Throwable> thrown = new AtomicReference<>();
        Thread caller = new Thread(() -> {
            long handle = bridge.createFileDialog("Pick", "/tmp", new String[] {"png", "jpg"}, true, 0L);
            assertNotEquals(0L, handle);
            try {
                result.set(bridge.showFileDialog(handle));
            } catch (Throwable t) {
                thrown.set(t);
            } finally {
                bridge.destroyDialog(handle);
            }
        }, "dialog caller");
        caller.start();
        caller.join(TimeUnit.SECONDS.toMillis(30));
        assertFalse(caller.isAlive(), "the show call did not return");

        assertNull(result.get());
        assertNotNull(thrown.get());
        assertEquals(RuntimeException.class, thrown.get().getClass());
        assertEquals(OFF_MAIN_THREAD, thrown.get().getMessage());
    }
}
