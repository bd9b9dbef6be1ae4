package com.tarnovel.vesk.jnitest;

/** Entry points of the test-only JNI library. */
final class JniTestBridge {
    static {
        System.loadLibrary("vesk_jni_testlib");
    }

    private JniTestBridge() {}

    /** The value read as an optional string: its UTF-8 bytes, or null. */
    static native byte[] readOptional(Object value);

    static native void readWithPendingException(Object value);

    /** The array read as a string list: each text's UTF-8 bytes. */
    static native byte[][] readArray(Object[] array);

    static native String pathToString(byte[] path);

    static native String widePathToString(char[] path);

    static native void throwRuntime(byte[] utf8Message);

    static native void throwRuntimeWithPending();

    static native long guarded(boolean panic, String text);

    static native String guardedWithPending();
}
