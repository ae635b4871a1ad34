// libFuzzer target: recorder messages through the client's dispatcher.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ClientHarness.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run: its client's receive thread must not be ended
    // while the process exits. Only the work directory is removed at exit.
    static orvex_fuzz::ClientFuzzEnv* env = [] {
        auto* e = new orvex_fuzz::ClientFuzzEnv;
        g_dir = e->Dir();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_dir, ec);
        });
        return e;
    }();
    env->Run(data, size);
    return 0;
}
