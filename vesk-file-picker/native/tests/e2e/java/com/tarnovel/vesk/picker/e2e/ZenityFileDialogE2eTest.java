package com.tarnovel.vesk.picker.e2e;

import java.nio.file.Path;

/**
 * No desktop portal on the session bus: the library falls back to the real
 * zenity. zenity gets no title (its window is called "zenity") and no starting
 * folder, so the save case puts the folder in front of the suggested name.
 */
class ZenityFileDialogE2eTest extends FileDialogE2eCases {
    @Override
    String provider() {
        return "zenity";
    }

    @Override
    String windowTitle(String requestedTitle) {
        return "zenity";
    }

    @Override
    String[] saveIntoFolder(Path folder) {
        return new String[] {"save-into", folder.toString()};
    }
}
