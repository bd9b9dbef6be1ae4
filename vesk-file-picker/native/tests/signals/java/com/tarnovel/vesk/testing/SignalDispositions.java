package com.tarnovel.vesk.testing;

import java.util.ArrayList;
import java.util.List;

/** The process's signal dispositions, read by the test-only library vesk_signal_probe. */
public final class SignalDispositions {
    static {
        System.loadLibrary("vesk_signal_probe");
    }

    /**
     * One signal's disposition: its handler ("default", "ignore" or an address),
     * the object file that holds the handler (empty when none or unknown), the
     * flags and the mask of signals blocked while the handler runs.
     */
    public record Disposition(String signal, String handler, String file, String flags, String mask) {
        @Override
        public String toString() {
            return signal + ": handler " + handler + (file.isEmpty() ? "" : " in " + file)
                    + ", flags " + flags + ", mask " + mask;
        }
    }

    private SignalDispositions() {}

    /** Every signal's disposition, 1 to SIGRTMAX, in that order. */
    public static List<Disposition> read() {
        List<Disposition> all = new ArrayList<>();
        for (String line : readNative()) {
            String[] f = line.split("\t", -1);
            all.add(new Disposition(f[0], f[1], f[2], f[3], f[4]));
        }
        return all;
    }

    private static native String[] readNative();
}
