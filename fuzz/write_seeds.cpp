// Writes the seed corpus of every fuzz target: fuzz_write_seeds DIR makes
// DIR/<target>/seed-N for each seed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ClientHarness.h"
#include "RecorderHarness.h"

// Exactly one argument, the corpus root, is accepted; otherwise usage is printed and 2 returned,
// kept apart from the 1 for a file that cannot be opened.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    using orvex_fuzz::Bytes;
    // Each name becomes a subdirectory of DIR and must match the target whose corpus it feeds.
    const std::vector<std::pair<const char*, std::vector<Bytes>>> targets = {
        {"client_messages", orvex_fuzz::ClientMessageSeeds()},   {"record_pieces", orvex_fuzz::RecordingSeeds()},
        {"settings_file", orvex_fuzz::SettingsSeeds()},
        {"recorder_stream", orvex_fuzz::RecorderStreamSeeds()},  {"recorder_accounts", orvex_fuzz::AccountsSeeds()},
        {"recorder_history", orvex_fuzz::HistorySeeds()},
    };
    for (const auto& [name, seeds] : targets) {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / name;
        // DIR itself is made too when missing, and an existing directory is kept, so a rerun
        // rewrites the seed files in place.
        std::filesystem::create_directories(dir);
        for (size_t i = 0; i < seeds.size(); ++i) {
            // Files are numbered from seed-0 in the order the seed builder returns them.
            const std::string path = (dir / ("seed-" + std::to_string(i))).string();
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) {
                std::perror(path.c_str());
                return 1;
            }
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
