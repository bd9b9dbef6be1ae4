import com.tarnovel.vesk.picker.platform.NativeFilePickerBridge;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Time from asking for a file dialog to its window being mapped, two ways side
 * by side in one run, alternating round by round:
 *   portal: showFileDialog (real portal)  vs  gdbus call of OpenFile, same options
 *   zenity: showFileDialog (no portal, zenity fallback)  vs  zenity started directly
 * In the portal run a gdbus Ping of the portal (process start to exit) shows what
 * the gdbus process alone adds to the floor.
 *   overhead: as zenity, but with a zenity stand-in that exits at once: the
 *             fallback path's own cost without GTK start-up noise
 * usage: FileDialogBench portal|zenity|overhead ROUNDS MAP_WATCH_PROGRAM
 */
public final class FileDialogBench {
    private static final LinkedBlockingQueue<String[]> maps = new LinkedBlockingQueue<>();

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        int rounds = Integer.parseInt(args[1]);
        startWatcher(args[2]);
        NativeFilePickerBridge bridge = new NativeFilePickerBridge();
        bridge.init();

        if (mode.equals("overhead")) {
            overhead(bridge, rounds);
            return;
        }
        boolean portal = mode.equals("portal");
        String libTitle = "Bench dialog";
        String libWindow = portal ? libTitle : "zenity";
        long handle = bridge.createFileDialog(libTitle, null, null, false, 0);
        List<Long> lib = new ArrayList<>();
        List<Long> floor = new ArrayList<>();
        List<Long> ping = new ArrayList<>();
        int warmup = 2;
        for (int round = 0; round < rounds + warmup; round++) {
            maps.clear();
            long start = System.nanoTime();
            Thread show = new Thread(() -> bridge.showFileDialog(handle), "show");
            show.start();
            long libNs = awaitMap(libWindow, start);
            show.join(20000);
            if (show.isAlive()) throw new IllegalStateException("the dialog did not close");

            maps.clear();
            List<String> command = portal
                ? List.of("gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                          "--object-path", "/org/freedesktop/portal/desktop",
                          "--method", "org.freedesktop.portal.FileChooser.OpenFile", "", libTitle,
                          "{'handle_token': <'bench_" + round + "'>, 'multiple': <false>, "
                              + "'filters': <@a(sa(us)) []>}")
                : List.of("zenity", "--no-markup", "--file-selection");
            start = System.nanoTime();
            Process direct = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            long floorNs = awaitMap(libWindow, start);
            if (!direct.waitFor(20, TimeUnit.SECONDS)) throw new IllegalStateException("direct run did not end");
            long pingNs = 0;
            if (portal) {
                // What a gdbus process costs by itself: a Ping of the portal, start to exit.
                long pingStart = System.nanoTime();
                new ProcessBuilder("gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                        "--object-path", "/org/freedesktop/portal/desktop",
                        "--method", "org.freedesktop.DBus.Peer.Ping")
                    .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start()
                    .waitFor(20, TimeUnit.SECONDS);
                pingNs = System.nanoTime() - pingStart;
            }
            if (round >= warmup) {
                lib.add(libNs);
                floor.add(floorNs);
                ping.add(pingNs);
            }
            Thread.sleep(200);
        }
        bridge.destroyDialog(handle);
        String libName = portal ? "showFileDialog (portal)" : "showFileDialog (zenity fallback)";
        String floorName = portal ? "gdbus call OpenFile (floor)" : "zenity started directly";
        report(libName, lib);
        report(floorName, floor);
        List<Long> diff = new ArrayList<>();
        for (int i = 0; i < lib.size(); i++) diff.add(lib.get(i) - floor.get(i));
        report("difference per round", diff);
        System.out.printf("median over the floor: %.2f ms%n", (median(lib) - median(floor)) / 1e6);
        if (portal) {
            report("gdbus call Ping (process alone)", ping);
        }
        System.exit(0);
    }

    /**
     * Without a portal and with a zenity that exits at once (no window), the
     * whole show call against starting that zenity directly: what the fallback
     * path itself adds (bus connection, failed portal calls, spawn, wait).
     */
    private static void overhead(NativeFilePickerBridge bridge, int rounds) throws Exception {
        long handle = bridge.createFileDialog("Bench dialog", null, null, false, 0);
        List<Long> lib = new ArrayList<>();
        List<Long> direct = new ArrayList<>();
        for (int round = 0; round < rounds + 5; round++) {
            long start = System.nanoTime();
            bridge.showFileDialog(handle);
            long libNs = System.nanoTime() - start;
            start = System.nanoTime();
            new ProcessBuilder("zenity", "--no-markup", "--file-selection").redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start().waitFor(20, TimeUnit.SECONDS);
            long directNs = System.nanoTime() - start;
            if (round >= 5) {
                lib.add(libNs);
                direct.add(directNs);
            }
        }
        bridge.destroyDialog(handle);
        report("showFileDialog, fallback to stub", lib);
        report("stub started directly", direct);
        System.out.printf("fallback overhead (median difference): %.2f ms%n", (median(lib) - median(direct)) / 1e6);
        System.exit(0);
    }

    /** Waits for the map of a window with the given name, closes it with Escape, returns ns since start. */
    private static long awaitMap(String name, long start) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (true) {
            String[] map = maps.poll(deadline - System.nanoTime(), TimeUnit.NANOSECONDS);
            if (map == null) throw new IllegalStateException("no window '" + name + "' mapped");
            long at = Long.parseLong(map[0]);
            if (map.length > 2 && map[2].equals(name) && at >= start) {
                close(map[1]);
                return at - start;
            }
        }
    }

    private static void close(String window) throws Exception {
        run("timeout", "5", "xdotool", "windowfocus", "--sync", window);
        Thread.sleep(300);
        run("timeout", "5", "xdotool", "key", "Escape");
    }

    private static void run(String... command) throws Exception {
        new ProcessBuilder(command).redirectErrorStream(true)
            .redirectOutput(ProcessBuilder.Redirect.DISCARD).start().waitFor(10, TimeUnit.SECONDS);
    }

    private static void startWatcher(String program) throws Exception {
        Process watcher = new ProcessBuilder(program).redirectErrorStream(true).start();
        BufferedReader in = new BufferedReader(new InputStreamReader(watcher.getInputStream(), StandardCharsets.UTF_8));
        String first = in.readLine();
        if (!"ready".equals(first)) throw new IllegalStateException("map watcher: " + first);
        Thread reader = new Thread(() -> {
            try {
                String line;
                while ((line = in.readLine()) != null) maps.add(line.split(" ", 3));
            } catch (IOException ignored) {
            }
        }, "map-watch");
        reader.setDaemon(true);
        reader.start();
        Runtime.getRuntime().addShutdownHook(new Thread(watcher::destroy));
    }

    private static double median(List<Long> values) {
        List<Long> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        int n = sorted.size();
        return n % 2 == 1 ? sorted.get(n / 2) : (sorted.get(n / 2 - 1) + sorted.get(n / 2)) / 2.0;
    }

    private static void report(String name, List<Long> values) {
        List<Long> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        System.out.printf("%-34s n=%d  median %8.2f ms  min %8.2f ms  max %8.2f ms%n", name, sorted.size(),
            median(sorted) / 1e6, sorted.get(0) / 1e6, sorted.get(sorted.size() - 1) / 1e6);
    }
}
