package com.tarnovel.vesk.share.platform;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Linux build: sharing is not supported and nothing is ever shown. */
class NativeShareBridgeTest {
    private final NativeShareBridge bridge = new NativeShareBridge();

    @Test
    void initDoesNothingAndSharingIsUnsupported() {
        bridge.init();
        bridge.init();
        assertFalse(bridge.isNativeShareSupported());
    }

    static Stream<Arguments> shares() {
        return Stream.of(
            Arguments.of(null, null, null, 0L),
            Arguments.of("", null, null, 0L),
            Arguments.of("text \u0000 \uD83D\uDE00", "https://example.org/a?b=c", new String[] {"/tmp/a", null, "", "/tmp/\uD800b"}, 0L),
            Arguments.of(null, "not a url", new String[0], 0x7fffffffffffffffL),
            Arguments.of("t", "u", new String[] {"/x"}, -1L));
    }

    @ParameterizedTest
    @MethodSource("shares")
    void showShareSheetReturnsTwoForAnyArguments(String text, String url, String[] paths, long window) {
        assertEquals(2, bridge.showShareSheet(text, url, paths, window));
    }

    @Test
    void manyCallsFromSeveralThreads() throws InterruptedException {
        Thread[] threads = new Thread[4];
        int[] results = new int[threads.length];
        for (int t = 0; t < threads.length; t++) {
            final int index = t;
            threads[t] = new Thread(() -> {
                int sum = 0;
                for (int i = 0; i < 200; i++) {
                    sum += bridge.showShareSheet("text " + i, "https://example.org/" + i,
                        new String[] {"/tmp/" + i, null}, 0L);
                }
                results[index] = sum;
            });
            threads[t].start();
        }
        for (Thread thread : threads) {
            thread.join(10_000);
        }
        for (int result : results) {
            assertEquals(400, result);
        }
    }
}
