package com.tarnovel.vesk.picker.platform;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarnovel.vesk.testing.KeepsSignalDispositions;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * Create, show and destroy through the bridge in a real JVM, against the fake
 * portal and the fake zenity (run through tests/fakes/with-fake-portal.sh).
 * Every test must leave the process's signal dispositions as they were.
 */
@ExtendWith(KeepsSignalDispositions.class)
@Timeout(value = 30, unit = TimeUnit.SECONDS)
class NativeFilePickerBridgeTest {
    private static final NativeFilePickerBridge bridge = new NativeFilePickerBridge();
    private static final Path portal = Path.of(System.getenv("VESK_FAKE_PORTAL_DIR"));
    private static final Path zenity = Path.of(System.getenv("VESK_FAKE_ZENITY_DIR"));

    private final List<Long> handles = new ArrayList<>();

    @BeforeEach
    void reset() throws IOException {
        Files.deleteIfExists(portal.resolve("answer.json"));
        Files.deleteIfExists(portal.resolve("calls.log"));
        for (String name : new String[] {"calls", "output", "status"}) {
            Files.deleteIfExists(zenity.resolve(name));
        }
    }

    @AfterEach
    void destroyHandles() {
        for (long handle : handles) {
            bridge.destroyDialog(handle);
        }
    }

    private long keep(long handle) {
        assertNotEquals(0L, handle);
        handles.add(handle);
        return handle;
    }

    private static void answer(String json) throws IOException {
        Files.writeString(portal.resolve("answer.json"), json, StandardCharsets.UTF_8);
    }

    private static void zenityAnswers(String output, int status) throws IOException {
        Files.writeString(zenity.resolve("output"), output, StandardCharsets.UTF_8);
        Files.writeString(zenity.resolve("status"), status + "\n");
    }

    /** The OpenFile and SaveFile calls the fake portal saw: method, parent, title, options. */
    private static List<String[]> chooserCalls() throws IOException {
        List<String[]> calls = new ArrayList<>();
        Path log = portal.resolve("calls.log");
        if (!Files.exists(log)) {
            return calls;
        }
        for (String line : Files.readAllLines(log, StandardCharsets.UTF_8)) {
            if (!line.startsWith("Get\t")) {
                calls.add(line.split("\t"));
            }
        }
        return calls;
    }

    private static String zenityCalls() throws IOException {
        Path calls = zenity.resolve("calls");
        return Files.exists(calls) ? Files.readString(calls, StandardCharsets.UTF_8) : "";
    }

    @Test
    void createAndDestroyGiveDistinctHandles() {
        bridge.init();
        long a = keep(bridge.createFileDialog(null, null, null, false, 0));
        long b = keep(bridge.createFileDialog("t", "/tmp", new String[] {"png"}, true, 7));
        long c = keep(bridge.createDirectoryDialog(null, null, 0));
        long d = keep(bridge.createSaveDialog(null, null, null, null, 0));
        assertEquals(4, List.of(a, b, c, d).stream().distinct().count());
        bridge.destroyDialog(0);
    }

    @Test
    void showFileDialogOnDirectoryOrSaveHandleShowsNothing() throws IOException {
        answer("{\"response\": 0, \"uris\": [\"file:///tmp/x\"]}");
        long directory = keep(bridge.createDirectoryDialog("d", "/tmp", 0));
        long save = keep(bridge.createSaveDialog("s", "/tmp", "n.txt", "txt", 0));
        assertArrayEquals(new String[0], bridge.showFileDialog(directory));
        assertArrayEquals(new String[0], bridge.showFileDialog(save));
        assertTrue(chooserCalls().isEmpty());
        assertEquals("", zenityCalls());
    }

    @Test
    void openOneFileSendsTheDescription() throws IOException {
        answer("{\"response\": 0, \"uris\": [\"file:///tmp/a%20b.txt\", \"file:///tmp/c.txt\"]}");
        long handle = keep(bridge.createFileDialog("Pick \u00e9\ud83d\ude00", "/tmp",
                new String[] {"png", "", null, "*"}, false, 42));
        assertArrayEquals(new String[] {"/tmp/a b.txt"}, bridge.showFileDialog(handle));
        List<String[]> calls = chooserCalls();
        assertEquals(1, calls.size());
        assertEquals("OpenFile", calls.get(0)[0]);
        assertEquals("'x11:0x2a'", calls.get(0)[1]);
        assertEquals("'Pick \u00e9\ud83d\ude00'", calls.get(0)[2]);
        assertEquals("{current_folder:ay=b'/tmp\\x00', "
                + "filters:a(sa(us))=[('Selected types', [(0, '*.png'), (0, '*'), (0, '*')])], "
                + "handle_token:s=<token>, multiple:b=False}", calls.get(0)[3]);
    }

    @Test
    void longExtensionListReachesThePortalWhole() throws IOException {
        String[] extensions = new String[100];
        StringBuilder patterns = new StringBuilder();
        for (int i = 0; i < extensions.length; i++) {
            extensions[i] = "e" + i;
            patterns.append(i == 0 ? "" : ", ").append("(0, '*.e").append(i).append("')");
        }
        long handle = keep(bridge.createFileDialog(null, null, extensions, false, 0));
        assertArrayEquals(new String[0], bridge.showFileDialog(handle));
        assertEquals("{filters:a(sa(us))=[('Selected types', [" + patterns + "])], handle_token:s=<token>, "
                + "multiple:b=False}", chooserCalls().get(0)[3]);
    }

    @Test
    void openSeveralFilesKeepsOrderAndLeavesOutOtherUris() throws IOException {
        StringBuilder many = new StringBuilder();
        String[] manyPaths = new String[100];
        for (int i = 0; i < manyPaths.length; i++) {
            manyPaths[i] = "/tmp/many/" + i;
            many.append(", \"file://").append(manyPaths[i]).append('"');
        }
        answer("{\"response\": 0, \"uris\": [\"file:///tmp/many/0\"" + many + "]}");
        long large = keep(bridge.createFileDialog(null, null, null, true, 0));
        String[] all = new String[101];
        all[0] = "/tmp/many/0";
        System.arraycopy(manyPaths, 0, all, 1, 100);
        assertArrayEquals(all, bridge.showFileDialog(large));

        answer("{\"response\": 0, \"uris\": [\"file:///tmp/3\", \"https://example.com/x\", "
                + "\"file:///tmp/1\", \"file:///tmp/2\"]}");
        long handle = keep(bridge.createFileDialog(null, null, null, true, 0));
        assertArrayEquals(new String[] {"/tmp/3", "/tmp/1", "/tmp/2"}, bridge.showFileDialog(handle));
        assertTrue(chooserCalls().get(0)[3].endsWith("multiple:b=True}"));
    }

    @Test
    void cancelGivesEmptyArrayOrNullWithoutException() throws IOException {
        answer("{\"response\": 1}");
        long open = keep(bridge.createFileDialog(null, null, null, false, 0));
        long several = keep(bridge.createFileDialog(null, null, null, true, 0));
        String[] none = bridge.showFileDialog(open);
        assertArrayEquals(new String[0], none);
        assertArrayEquals(new String[0], bridge.showFileDialog(several));
        assertNull(bridge.showDirectoryDialog(open));
        answer("{\"response\": 2}");
        assertNull(bridge.showSaveDialog(open));
        assertEquals("", zenityCalls());
    }

    @Test
    void directoryAndSaveDialogs() throws IOException {
        answer("{\"response\": 0, \"uris\": [\"file:///home/u/chosen\"]}");
        long directory = keep(bridge.createDirectoryDialog("Folder", "/home/u", 0x1c00007L));
        assertEquals("/home/u/chosen", bridge.showDirectoryDialog(directory));
        long save = keep(bridge.createSaveDialog("Save as", "", "notes.txt", "txt", 0));
        assertEquals("/home/u/chosen", bridge.showSaveDialog(save));
        long saveWithoutExtension = keep(bridge.createSaveDialog(null, null, null, "", 0));
        assertEquals("/home/u/chosen", bridge.showSaveDialog(saveWithoutExtension));
        long open = keep(bridge.createFileDialog(null, null, new String[] {"png"}, false, 0));
        assertEquals("/home/u/chosen", bridge.showSaveDialog(open));

        List<String[]> calls = chooserCalls();
        assertEquals(4, calls.size());
        assertArrayEquals(new String[] {"OpenFile", "'x11:0x1c00007'", "'Folder'",
            "{current_folder:ay=b'/home/u\\x00', directory:b=True, filters:a(sa(us))=[], "
                + "handle_token:s=<token>, multiple:b=False}"},
            java.util.Arrays.copyOf(calls.get(0), 4));
        assertArrayEquals(new String[] {"SaveFile", "''", "'Save as'",
            "{current_name:s='notes.txt', filters:a(sa(us))=[('Selected types', [(0, '*.txt')])], "
                + "handle_token:s=<token>}"},
            java.util.Arrays.copyOf(calls.get(1), 4));
        assertEquals("{filters:a(sa(us))=[], handle_token:s=<token>}", calls.get(2)[3]);
        // An open description shown as a save dialog: its filter, no file name.
        assertEquals("{filters:a(sa(us))=[('Selected types', [(0, '*.png')])], handle_token:s=<token>}",
                calls.get(3)[3]);
    }

    @Test
    void pathsThatAreNotUtf8OrBeyondTheBmpReachJava() throws IOException {
        answer("{\"response\": 0, \"uris\": [\"file:///tmp/a%FF.txt\", \"file:///tmp/%F0%9F%98%80\"]}");
        long several = keep(bridge.createFileDialog(null, null, null, true, 0));
        assertArrayEquals(new String[] {"/tmp/a\ufffd.txt", "/tmp/\ud83d\ude00"}, bridge.showFileDialog(several));
        long directory = keep(bridge.createDirectoryDialog(null, null, 0));
        assertEquals("/tmp/a\ufffd.txt", bridge.showDirectoryDialog(directory));
    }

    @Test
    void startingDirectoryWithZeroBytePanics() throws IOException {
        answer("{\"response\": 0, \"uris\": [\"file:///tmp/x\"]}");
        long directory = keep(bridge.createDirectoryDialog("T", "/tmp\u0000x", 0));
        long open = keep(bridge.createFileDialog("T", "/tmp\u0000x", null, false, 0));
        for (Runnable show : new Runnable[] {
                () -> bridge.showDirectoryDialog(directory),
                () -> bridge.showSaveDialog(directory),
                () -> bridge.showFileDialog(open)}) {
            RuntimeException e = assertThrows(RuntimeException.class, show::run);
            assertEquals(RuntimeException.class, e.getClass());
            assertTrue(e.getMessage().startsWith("Native panic: File path should not be nul-terminated: "),
                    e.getMessage());
        }
        assertTrue(chooserCalls().isEmpty());
        assertEquals("", zenityCalls());
    }

    @Test
    void failedRequestFallsBackToZenity() throws IOException {
        answer("{\"error\": \"org.freedesktop.DBus.Error.ServiceUnknown\"}");
        zenityAnswers("/a/b.txt|/c/d.txt\n", 0);
        long several = keep(bridge.createFileDialog("ignored", "/tmp", new String[] {"png", "jpg"}, true, 0));
        assertArrayEquals(new String[] {"/a/b.txt", "/c/d.txt"}, bridge.showFileDialog(several));
        long save = keep(bridge.createSaveDialog(null, null, "n.txt", "txt", 0));
        zenityAnswers("  /x/n.txt\n", 0);
        assertEquals("/x/n.txt", bridge.showSaveDialog(save));
        zenityAnswers("", 1);
        assertNull(bridge.showSaveDialog(save));
        assertEquals("--no-markup\t--file-selection\t--multiple\t--file-filter\tSelected types | *.png *.jpg\t\n"
                + "--no-markup\t--file-selection\t--save\t--confirm-overwrite\t--file-filter\tSelected types | *.txt\t"
                + "--filename\tn.txt\t\n"
                + "--no-markup\t--file-selection\t--save\t--confirm-overwrite\t--file-filter\tSelected types | *.txt\t"
                + "--filename\tn.txt\t\n", zenityCalls());
    }

    @Test
    void severalThreadsShowAtOnceAndTheSameHandleTwice() throws Exception {
        answer("{\"delay_ms\": 300, \"response\": 0, \"uris\": [\"file:///tmp/{title}\"]}");
        int threads = 4;
        long shared = keep(bridge.createDirectoryDialog("shared", null, 0));
        List<Long> own = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            own.add(keep(bridge.createFileDialog("t" + i, null, null, false, 0)));
        }
        ExecutorService pool = Executors.newFixedThreadPool(threads + 2);
        try {
            long start = System.nanoTime();
            List<Future<String[]>> results = new ArrayList<>();
            for (long handle : own) {
                results.add(pool.submit(() -> bridge.showFileDialog(handle)));
            }
            Future<String> sharedA = pool.submit(() -> bridge.showDirectoryDialog(shared));
            Future<String> sharedB = pool.submit(() -> bridge.showDirectoryDialog(shared));
            for (int i = 0; i < threads; i++) {
                assertArrayEquals(new String[] {"/tmp/t" + i}, results.get(i).get(20, TimeUnit.SECONDS));
            }
            assertEquals("/tmp/shared", sharedA.get(20, TimeUnit.SECONDS));
            assertEquals("/tmp/shared", sharedB.get(20, TimeUnit.SECONDS));
            long elapsedMs = (System.nanoTime() - start) / 1_000_000;
            assertTrue(elapsedMs < 300L * (threads + 2), "the dialogs waited one after the other: " + elapsedMs);
        } finally {
            pool.shutdownNow();
        }
        assertEquals(threads + 2, chooserCalls().size());
    }
}
