package com.tarnovel.vesk.share.platform;

/**
 * Test-side copy of the host application's bridge class: it declares the native
 * methods exactly as the host does, so that the library's exports bind to it.
 */
public final class NativeShareBridge {
    static {
        System.loadLibrary("vesk_share_native");
    }

    public native void init();

    public native boolean isNativeShareSupported();

    public native int showShareSheet(String text, String url, String[] filePaths, long windowHandle);
}
