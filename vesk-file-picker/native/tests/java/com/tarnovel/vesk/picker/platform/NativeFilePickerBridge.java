package com.tarnovel.vesk.picker.platform;

/**
 * Test-side copy of the host application's bridge class: it declares the native
 * methods exactly as the host does, so that the library's exports bind to it.
 */
public final class NativeFilePickerBridge {
    static {
        System.loadLibrary("vesk_filepicker_native");
    }

    public native void init();

    public native long createFileDialog(String title, String initialDirectory, String[] extensions,
                                        boolean allowMultiple, long parentWindow);

    public native long createDirectoryDialog(String title, String initialDirectory, long parentWindow);

    public native long createSaveDialog(String title, String initialDirectory, String fileName,
                                        String extension, long parentWindow);

    public native void destroyDialog(long handle);

    public native String[] showFileDialog(long handle);

    public native String showDirectoryDialog(long handle);

    public native String showSaveDialog(long handle);
}
