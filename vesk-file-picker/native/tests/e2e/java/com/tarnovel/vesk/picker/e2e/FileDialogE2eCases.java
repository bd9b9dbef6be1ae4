package com.tarnovel.vesk.picker.e2e;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.fail;

import com.tarnovel.vesk.picker.platform.NativeFilePickerBridge;
import com.tarnovel.vesk.testing.KeepsSignalDispositions;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The file dialogs as users see them, through the real library in a real JVM:
 * each case starts the keyboard driver, makes the blocking show call and checks
 * what comes back. Subclasses say which dialog answers (desktop portal or zenity)
 * and how its window is found. Every case must leave the process's signal
 * dispositions as they were.
 */
@ExtendWith(KeepsSignalDispositions.class)
abstract class FileDialogE2eCases {
    /** Upper bound for one show call; a dialog nobody answers fails the case. */
    private static final Duration SHOW_LIMIT = Duration.ofSeconds(40);

    static NativeFilePickerBridge bridge;

    @TempDir
    Path dir;

    /** Short name of the dialog provider, used in screenshot names. */
    abstract String provider();

    /** The title of the dialog window for a dialog requested with the given title. */
    abstract String windowTitle(String requestedTitle);

    /** How the driver accepts a save dialog that suggests "notes.txt", so that it saves into dir. */
    abstract String[] saveIntoFolder(Path folder);

    @BeforeAll
    static void loadLibrary() {
        bridge = new NativeFilePickerBridge();
        bridge.init();
    }

    @BeforeEach
    void fixture() throws Exception {
        Files.createFile(dir.resolve("a.txt"));
        Files.createFile(dir.resolve("b.png"));
        Path several = Files.createDirectory(dir.resolve("several"));
        // A space and a non-ASCII letter: escaped in file URIs, multi-byte in UTF-8.
        for (String name : new String[] {"a b.txt", "caf\u00e9.txt", "plain.txt"}) {
            Files.createFile(several.resolve(name));
        }
    }

    interface Show<T> {
        T call();
    }

    /**
     * Runs one show call with the driver answering the dialog. The call runs on
     * a thread of its own, so that a driver that gives up (no dialog, or a dialog
     * that does not close) fails the case at once instead of leaving it blocked.
     */
    private <T> T answered(String title, String screenshot, String action, String argument, Show<T> show)
            throws Exception {
        return answered(title, List.of(), screenshot, action, argument, show);
    }

    /** As above, with further options for the driver. */
    <T> T answered(String title, List<String> driverOptions, String screenshot, String action, String argument,
            Show<T> show) throws Exception {
        DialogDriver driver = DialogDriver.start(windowTitle(title), screenshot, driverOptions, action, argument);
        FutureTask<T> call = new FutureTask<>(show::call);
        Thread thread = new Thread(call, "show-dialog");
        thread.setDaemon(true);
        thread.start();
        long deadline = System.nanoTime() + SHOW_LIMIT.toNanos();
        while (true) {
            try {
                T result = call.get(100, TimeUnit.MILLISECONDS);
                driver.finish();
                return result;
            } catch (TimeoutException stillShowing) {
                driver.failIfGaveUp();
                if (System.nanoTime() > deadline) {
                    driver.abandon();
                    fail("the show call did not return within " + SHOW_LIMIT.toSeconds() + " s");
                }
            } catch (ExecutionException e) {
                driver.abandon();
                throw new AssertionError("the show call failed", e.getCause());
            }
        }
    }

    @Test
    void openOneFile() throws Exception {
        String title = "Vesk open one";
        long handle = bridge.createFileDialog(title, dir.toString(), new String[] {"txt", "png"}, false, 0);
        assertNotEquals(0, handle);
        try {
            Path chosen = dir.resolve("a.txt");
            String[] result = answered(title, provider() + "-open.png", "open", chosen.toString(),
                    () -> bridge.showFileDialog(handle));
            assertArrayEquals(new String[] {chosen.toString()}, result);
        } finally {
            bridge.destroyDialog(handle);
        }
    }

    @Test
    void openSeveralFiles() throws Exception {
        String title = "Vesk open several";
        long handle = bridge.createFileDialog(title, dir.toString(), null, true, 0);
        try {
            Path several = dir.resolve("several");
            String[] result = answered(title, provider() + "-open-several.png", "several", several.toString(),
                    () -> bridge.showFileDialog(handle));
            assertNotNull(result);
            Set<String> expected = new TreeSet<>();
            for (String name : new String[] {"a b.txt", "caf\u00e9.txt", "plain.txt"}) {
                expected.add(several.resolve(name).toString());
            }
            assertEquals(3, result.length, () -> "chosen: " + Arrays.toString(result));
            assertEquals(expected, new TreeSet<>(Arrays.asList(result)));
        } finally {
            bridge.destroyDialog(handle);
        }
    }

    @Test
    void chooseDirectory() throws Exception {
        String title = "Vesk choose folder";
        long handle = bridge.createDirectoryDialog(title, dir.toString(), 0);
        try {
            Path several = dir.resolve("several");
            String result = answered(title, provider() + "-directory.png", "directory", several.toString(),
                    () -> bridge.showDirectoryDialog(handle));
            assertEquals(several.toString(), result);
        } finally {
            bridge.destroyDialog(handle);
        }
    }

    @Test
    void saveWithSuggestedName() throws Exception {
        String title = "Vesk save";
        long handle = bridge.createSaveDialog(title, dir.toString(), "notes.txt", "txt", 0);
        try {
            String[] how = saveIntoFolder(dir);
            String result = answered(title, provider() + "-save.png", how[0], how.length > 1 ? how[1] : null,
                    () -> bridge.showSaveDialog(handle));
            assertEquals(dir.resolve("notes.txt").toString(), result);
        } finally {
            bridge.destroyDialog(handle);
        }
    }

    /** Escape and the Cancel button, on each show method: nothing chosen, no exception. */
    @ParameterizedTest(name = "{0} closed with {1}")
    @CsvSource({"file, escape", "file, cancel", "directory, cancel", "save, escape"})
    void cancel(String method, String action) throws Exception {
        String title = "Vesk cancel " + method;
        long handle = switch (method) {
            case "file" -> bridge.createFileDialog(title, dir.toString(), new String[] {"txt"}, true, 0);
            case "directory" -> bridge.createDirectoryDialog(title, dir.toString(), 0);
            default -> bridge.createSaveDialog(title, dir.toString(), "notes.txt", "txt", 0);
        };
        try {
            Object result = answered(title, null, action, null, () -> switch (method) {
                case "file" -> bridge.showFileDialog(handle);
                case "directory" -> bridge.showDirectoryDialog(handle);
                default -> bridge.showSaveDialog(handle);
            });
            if (method.equals("file")) {
                assertArrayEquals(new String[0], (String[]) result);
            } else {
                assertNull(result);
            }
        } finally {
            bridge.destroyDialog(handle);
        }
    }
}
