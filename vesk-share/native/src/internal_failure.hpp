// Internal failures of the share library.
//
// The share library reports its outcome as a code and throws no Java
// exceptions, and it has no path on which to report a failure of its own
// (a negative Java array length, a missing Objective-C class or selector, a
// nil from a message that makes an object, a failed lock...). Such a failure
// ends the process: one line on standard error, then abort().
#pragma once

namespace vesk::share {

[[noreturn]] void internal_failure(const char* text) noexcept;

} // namespace vesk::share
