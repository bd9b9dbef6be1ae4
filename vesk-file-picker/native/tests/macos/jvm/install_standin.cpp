// Test-only: the AppKit stand-in takes AppKit's place in the JVM test
// library, from the moment the library is loaded. Its application does not
// run an event loop.
#include <vesk/standin/appkit.hpp>

namespace {

const bool installed = (vesk::standin::install(), true);

}  // namespace
