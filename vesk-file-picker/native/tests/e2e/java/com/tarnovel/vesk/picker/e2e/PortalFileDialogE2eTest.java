package com.tarnovel.vesk.picker.e2e;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * The real xdg-desktop-portal with its GTK backend answers. A stand-in zenity
 * that only records its start is first on the search path: any fallback to
 * zenity (after a cancel, say) fails the case.
 */
class PortalFileDialogE2eTest extends FileDialogE2eCases {
    private static Path zenityLog() {
        String log = System.getenv("VESK_E2E_ZENITY_LOG");
        assertNotNull(log, "VESK_E2E_ZENITY_LOG is not set: run these tests through ctest");
        return Path.of(log);
    }

    @BeforeEach
    void noZenityYet() throws Exception {
        Files.deleteIfExists(zenityLog());
    }

    @AfterEach
    void zenityNeverStarted() {
        assertFalse(Files.exists(zenityLog()), "zenity was started although the portal answered");
    }

    @Override
    String provider() {
        return "portal";
    }

    @Override
    String windowTitle(String requestedTitle) {
        // The portal shows the requested title.
        return requestedTitle;
    }

    @Override
    String[] saveIntoFolder(Path folder) {
        // The portal opens the save dialog in the starting folder with the
        // suggested name: accepting it as it is must give folder/notes.txt.
        return new String[] {"accept"};
    }
}
