// libFuzzer target: a recording's pieces, cut two ways, must make the same file.
#include <cstdlib>

#include "ClientHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex_fuzz::RecordingFuzzEnv env;
    if (!env.Run(data, size)) std::abort();
    return 0;
}
