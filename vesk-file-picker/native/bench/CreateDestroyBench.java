import com.tarnovel.vesk.picker.platform.NativeFilePickerBridge;

/**
 * Time per createFileDialog + destroyDialog pair with short arguments.
 * Run by hand: bench/run-create-destroy.sh BUILD_DIR
 */
public final class CreateDestroyBench {
    public static void main(String[] args) {
        NativeFilePickerBridge bridge = new NativeFilePickerBridge();
        String title = "Open";
        String directory = "/tmp";
        String[] extensions = {"png", "jpg"};
        int pairs = 2_000_000;
        long sink = 0;
        for (int round = 0; round < 7; round++) {
            long start = System.nanoTime();
            for (int i = 0; i < pairs; i++) {
                long handle = bridge.createFileDialog(title, directory, extensions, false, 0);
                sink += handle & 1;
                bridge.destroyDialog(handle);
            }
            long elapsed = System.nanoTime() - start;
            System.out.printf("round %d: %.1f ns per create+destroy pair%n", round, (double) elapsed / pairs);
        }
        if (sink == 42) {
            System.out.println();
        }
    }
}
