// libFuzzer target: the settings file reader.
#include <cstdlib>

#include "ClientHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvex_fuzz::SettingsFuzzEnv env;
    if (!env.Run(data, size)) std::abort();
    return 0;
}
