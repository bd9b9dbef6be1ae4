package com.tarnovel.vesk.picker.e2e;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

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

    /**
     * The window id given as parent reaches the portal's dialog: the dialog is
     * transient for that window (the driver checks WM_TRANSIENT_FOR before it
     * answers), for an open dialog and a save dialog.
     */
    @Test
    void dialogIsTransientForItsParentWindow() throws Exception {
        try (X11Window parent = X11Window.open("Vesk application window")) {
            List<String> transientFor = List.of("--transient-for", Long.toString(parent.id()));

            String openTitle = "Vesk open with parent";
            long open = bridge.createFileDialog(openTitle, dir.toString(), new String[] {"txt"}, false,
                    parent.id());
            try {
                Path chosen = dir.resolve("a.txt");
                String[] result = answered(openTitle, transientFor, "portal-parent.png", "open",
                        chosen.toString(), () -> bridge.showFileDialog(open));
                assertArrayEquals(new String[] {chosen.toString()}, result);
            } finally {
                bridge.destroyDialog(open);
            }

            String saveTitle = "Vesk save with parent";
            long save = bridge.createSaveDialog(saveTitle, dir.toString(), "notes.txt", "txt", parent.id());
            try {
                assertNull(answered(saveTitle, transientFor, null, "escape", null,
                        () -> bridge.showSaveDialog(save)));
            } finally {
                bridge.destroyDialog(save);
            }
        }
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
