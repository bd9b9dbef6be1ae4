// Tembril: captures the audio that the computer plays and streams it to the
// parent process as 16-bit mono PCM at 44100 Hz on standard output.
//
//   Tembril --check     exit status 0 when screen recording is permitted, else 1
//   Tembril --request   asks for the permission when it is missing; 0 when it
//                       was already granted, else 1
//   Tembril             captures until standard input reaches end of file
#include <cstring>

#include "platform/capture.hpp"
#include "run.hpp"

namespace {

bool hasArgument(int argc, char** argv, const char* option) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tembril;
    if (hasArgument(argc, argv, "--check")) {
        return platform::preflightScreenCaptureAccess() ? 0 : 1;
    }
    if (hasArgument(argc, argv, "--request")) {
        if (platform::preflightScreenCaptureAccess()) {
            return 0;
        }
        (void)platform::requestScreenCaptureAccess();
        return 1;
    }
    run();
    return 0;
}
