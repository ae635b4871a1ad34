// libFuzzer target: a client's byte stream to orvex-recorder over loopback.
// Run with -close_fd_mask=2: the recorder notes every connection on stderr.
#include <cstdlib>

#include "RecorderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!orvex_fuzz::RecorderFuzzServer::Instance().Exchange(data, size)) std::abort();
    return 0;
}
