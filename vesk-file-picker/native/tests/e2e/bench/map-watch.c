/* Prints one line for every top-level window mapped on $DISPLAY:
 *   <CLOCK_MONOTONIC nanoseconds> <window id> <window name>
 * The clock is the one that Java's System.nanoTime reads on Linux, so that a
 * Java program can set the moment of a call against the moment of the map. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "map-watch: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char* name = NULL;
    XFetchName(display, event.xmap.window, &name);
    printf("%lld %lu %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
           (unsigned long)event.xmap.window, name ? name : "");
    fflush(stdout);
    if (name) XFree(name);
  }
}
