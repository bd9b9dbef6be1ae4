package com.tarnovel.vesk.picker.e2e;

import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;

/**
 * A top-level window of another X client on the test's display (xmessage),
 * standing in for the host application's window: its X11 window id is what the
 * host passes as a dialog's parent.
 */
final class X11Window implements AutoCloseable {
    private final Process process;
    private final long id;

    private X11Window(Process process, long id) {
        this.process = process;
        this.id = id;
    }

    /** Opens a window with this exact title and waits (10 s at most) until it is mapped. */
    static X11Window open(String title) throws IOException, InterruptedException {
        Process process = new ProcessBuilder("xmessage", "-title", title, "-geometry", "400x160+860+840",
                "-buttons", "", "the application window")
            .redirectErrorStream(true)
            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
            .start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        String pattern = "^" + title.replaceAll("[\\[\\].*^$(){}?+|/\\\\]", "\\\\$0") + "$";
        while (System.nanoTime() < deadline) {
            if (!process.isAlive()) {
                fail("xmessage ended with status " + process.exitValue() + " before its window appeared");
            }
            Process search = new ProcessBuilder("timeout", "5", "xdotool", "search", "--onlyvisible", "--name",
                    pattern).redirectError(ProcessBuilder.Redirect.DISCARD).start();
            String out = new String(search.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
            search.waitFor(10, TimeUnit.SECONDS);
            if (!out.isEmpty()) {
                String[] ids = out.split("\\s+");
                if (ids.length != 1) {
                    process.destroyForcibly();
                    fail("several windows titled '" + title + "': " + out);
                }
                return new X11Window(process, Long.parseLong(ids[0]));
            }
            Thread.sleep(50);
        }
        process.destroyForcibly();
        fail("no window titled '" + title + "' within 10 s");
        return null;
    }

    /** The X11 window id. */
    long id() {
        return id;
    }

    @Override
    public void close() {
        process.destroy();
        try {
            if (!process.waitFor(5, TimeUnit.SECONDS)) {
                process.destroyForcibly();
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
