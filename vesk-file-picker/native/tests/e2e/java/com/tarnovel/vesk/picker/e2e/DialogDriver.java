package com.tarnovel.vesk.picker.e2e;

import static org.junit.jupiter.api.Assertions.fail;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The keyboard driver (drive-dialog.sh) as a child process: started before the
 * blocking show call, it waits for the dialog window, answers it and exits.
 */
final class DialogDriver {
    private final Process process;
    private final StringBuffer output = new StringBuffer();
    private final CountDownLatch ready = new CountDownLatch(1);
    private final Thread reader;

    private DialogDriver(List<String> command) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.redirectErrorStream(true);
        process = builder.start();
        process.getOutputStream().close();
        reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                String line;
                while ((line = in.readLine()) != null) {
                    output.append(line).append('\n');
                    if (line.equals("ready")) {
                        ready.countDown();
                    }
                }
            } catch (IOException e) {
                output.append("reading the driver failed: ").append(e).append('\n');
            }
        }, "dialog-driver-output");
        reader.setDaemon(true);
        reader.start();
    }

    /**
     * Starts the driver and returns once it has noted the windows that already
     * exist, so that the dialog about to be requested is told apart from them.
     *
     * @param windowTitle exact title of the dialog window
     * @param screenshot  file name under the screenshot folder, or null for none
     * @param options     further driver options (such as a window the dialog must be transient for)
     */
    static DialogDriver start(String windowTitle, String screenshot, List<String> options, String action,
            String argument) throws IOException, InterruptedException {
        String script = System.getenv("VESK_E2E_DRIVER");
        if (script == null || script.isEmpty()) {
            fail("VESK_E2E_DRIVER is not set: run these tests through ctest");
        }
        List<String> command = new ArrayList<>(List.of(script, "--title", windowTitle));
        command.addAll(options);
        Path shot = screenshotPath(screenshot);
        if (shot != null) {
            command.add("--screenshot");
            command.add(shot.toString());
            System.out.println("screenshot: " + shot);
        }
        command.add(action);
        if (argument != null) {
            command.add(argument);
        }
        DialogDriver driver = new DialogDriver(command);
        if (!driver.ready.await(10, TimeUnit.SECONDS)) {
            driver.process.destroyForcibly();
            fail("the dialog driver did not start:\n" + driver.output);
        }
        return driver;
    }

    /** Waits for the driver to finish and fails the test when it could not answer the dialog. */
    void finish() throws InterruptedException {
        if (!process.waitFor(30, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            fail("the dialog driver did not finish within 30 s:\n" + output);
        }
        reader.join(2000);
        if (process.exitValue() != 0) {
            fail("the dialog driver failed (status " + process.exitValue() + "):\n" + output);
        }
    }

    /**
     * Fails the test when the driver has ended without answering the dialog
     * (while the show call still blocks); first it presses Escape once, so that
     * a dialog it did not recognise does not stay in the way of the next case.
     */
    void failIfGaveUp() throws Exception {
        if (process.isAlive() || process.exitValue() == 0) {
            return;
        }
        new ProcessBuilder("timeout", "5", "xdotool", "key", "Escape").redirectErrorStream(true)
            .redirectOutput(ProcessBuilder.Redirect.DISCARD).start().waitFor(10, TimeUnit.SECONDS);
        reader.join(2000);
        fail("the dialog driver gave up (status " + process.exitValue() + "):\n" + output);
    }

    /** Ends the driver if it is still running (after a failed show call). */
    void abandon() {
        process.destroyForcibly();
    }

    private static Path screenshotPath(String name) {
        String dir = System.getenv("VESK_E2E_SCREENSHOTS");
        if (name == null || dir == null || dir.isEmpty()) {
            return null;
        }
        return Path.of(dir, name);
    }
}
