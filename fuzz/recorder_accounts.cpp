// libFuzzer target: orvex-recorder's accounts file parser.
#include <cstdlib>

#include "RecorderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!orvex_fuzz::RunAccountsFile(data, size)) std::abort();
    return 0;
}
