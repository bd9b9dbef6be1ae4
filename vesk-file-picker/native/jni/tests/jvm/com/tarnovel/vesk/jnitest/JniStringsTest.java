package com.tarnovel.vesk.jnitest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;

class JniStringsTest {
    private static final String R = "\uFFFD";

    private static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static byte[] bytes(int... values) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int v : values) {
            out.write(v);
        }
        return out.toByteArray();
    }

    @Test
    void readsStringsAsUtf8() {
        assertNull(JniTestBridge.readOptional(null));
        assertArrayEquals(new byte[0], JniTestBridge.readOptional(""));
        assertArrayEquals(bytes('a', 0, 'b'), JniTestBridge.readOptional("a\u0000b"));
        assertArrayEquals(bytes(0xF0, 0x9F, 0x98, 0x80), JniTestBridge.readOptional("\uD83D\uDE00"));
        assertArrayEquals(utf8("p\u00E9\u4E2D\uD83D\uDE00"), JniTestBridge.readOptional("p\u00E9\u4E2D\uD83D\uDE00"));
        String longText = "x".repeat(100_000) + "\u0000" + "\u4E2D".repeat(1000);
        assertArrayEquals(utf8(longText), JniTestBridge.readOptional(longText));
    }

    @Test
    void unpairedSurrogatesMakeTheWholeTextLossy() {
        assertArrayEquals(utf8(R + R + R + "a"), JniTestBridge.readOptional("\uD800a"));
        assertArrayEquals(utf8(R.repeat(3) + "a" + R.repeat(2) + R.repeat(6)),
                JniTestBridge.readOptional("\uD800a\u0000\uD83D\uDE00"));
        assertArrayEquals(utf8("b" + R.repeat(3)), JniTestBridge.readOptional("b\uDC00"));
    }

    @Test
    void objectsThatAreNotStringsAreAbsent() {
        assertNull(JniTestBridge.readOptional(Integer.valueOf(5)));
        assertNull(JniTestBridge.readOptional(new Object()));
        assertNull(JniTestBridge.readOptional(new String[] {"a"}));
        assertNull(JniTestBridge.readOptional(new StringBuilder("a")));
    }

    @Test
    void pendingExceptionIsLeftAlone() {
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> JniTestBridge.readWithPendingException("a"));
        assertEquals("pending before the call", e.getMessage());
    }

    @Test
    void readsArraysSkippingAbsentElements() {
        assertEquals(0, JniTestBridge.readArray(null).length);
        assertEquals(0, JniTestBridge.readArray(new String[0]).length);
        byte[][] list = JniTestBridge.readArray(new String[] {"png", null, "", "jpg"});
        assertEquals(3, list.length);
        assertArrayEquals(utf8("png"), list[0]);
        assertArrayEquals(new byte[0], list[1]);
        assertArrayEquals(utf8("jpg"), list[2]);

        byte[][] mixed = JniTestBridge.readArray(new Object[] {"a\u0000", 7, new Object(), "\uD800", "\uD83D\uDE00"});
        assertEquals(3, mixed.length);
        assertArrayEquals(bytes('a', 0), mixed[0]);
        assertArrayEquals(utf8(R.repeat(3)), mixed[1]);
        assertArrayEquals(bytes(0xF0, 0x9F, 0x98, 0x80), mixed[2]);
    }

    @Test
    void readsLongArraysWithoutRunningOutOfLocalReferences() {
        String[] many = new String[1000];
        for (int i = 0; i < many.length; i++) {
            many[i] = "e" + i;
        }
        byte[][] list = JniTestBridge.readArray(many);
        assertEquals(many.length, list.length);
        assertArrayEquals(utf8("e999"), list[999]);
    }

    @Test
    void pathsBecomeJavaStrings() {
        byte[] invalid = bytes('/', 't', 'm', 'p', '/', 'a', 0xFF, '.', 't', 'x', 't');
        assertEquals("/tmp/a" + R + ".txt", JniTestBridge.pathToString(invalid));
        assertEquals("/\uD83D\uDE00/\u4E2D", JniTestBridge.pathToString(utf8("/\uD83D\uDE00/\u4E2D")));
        assertEquals("/" + R + R + R + "x", JniTestBridge.pathToString(bytes('/', 0xED, 0xA0, 0x80, 'x')));
        assertEquals("", JniTestBridge.pathToString(new byte[0]));
        assertEquals("C:\\" + R + "\uD83D\uDE00" + R,
                JniTestBridge.widePathToString("C:\\\uDC00\uD83D\uDE00\uD800".toCharArray()));
    }

    @Test
    void throwsRuntimeExceptions() {
        RuntimeException e = assertThrows(RuntimeException.class,
                () -> JniTestBridge.throwRuntime(utf8("boom \u0000 \uD83D\uDE00")));
        assertEquals(RuntimeException.class, e.getClass());
        assertEquals("boom \u0000 \uD83D\uDE00", e.getMessage());
        IllegalStateException pending = assertThrows(IllegalStateException.class,
                JniTestBridge::throwRuntimeWithPending);
        assertEquals("pending before the call", pending.getMessage());
    }

    @Test
    void guardTurnsPanicsIntoRuntimeExceptions() {
        assertEquals(42, JniTestBridge.guarded(false, null));
        RuntimeException withText = assertThrows(RuntimeException.class,
                () -> JniTestBridge.guarded(true, "x \uD83D\uDE00"));
        assertEquals(RuntimeException.class, withText.getClass());
        assertEquals("Native panic: x \uD83D\uDE00", withText.getMessage());
        RuntimeException withoutText = assertThrows(RuntimeException.class,
                () -> JniTestBridge.guarded(true, null));
        assertEquals("Native panic: unknown error", withoutText.getMessage());
        assertThrows(IllegalStateException.class, JniTestBridge::guardedWithPending);
    }
}
