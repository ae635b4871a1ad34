// A private sound server for the sound tests (scripts/sound-server) and a
// recording of what its null sink plays.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace soundtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRecordRate = 48000;

// ALSA loads its plugins with dlopen and unloads them again; some (the a52
// encoder, through FFmpeg) keep allocations that only their own static data
// points to, which LeakSanitizer then reports as leaks of an unknown module.
// Keeping the plugins resident for the test process lets it see those
// references.
inline const bool g_alsaPluginsPinned = [] {
    void* asound = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    char origin[4096] = {};
    if (!asound || ::dlinfo(asound, RTLD_DI_ORIGIN, origin) != 0) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(origin) / "alsa-lib", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("libasound_module_pcm_", 0) == 0) ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}();


inline std::string RunScript(const std::string& args) {
    // The server ends by itself once idle, should this process die before stopping it.
    const std::string cmd =
        "ORVEX_SOUND_IDLE_EXIT=10 " + std::string(ORVEX_SOURCE_DIR) + "/scripts/sound-server " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        if (::pclose(p) != 0) out = "failed: " + out;
    }
    return out;
}

// Records the null sink's monitor (stereo, 16 bit, 48000 frames/s) into a raw file.
class MonitorRecording {
public:
    explicit MonitorRecording(const fs::path& file, int rate = kRecordRate) : m_file(file) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string rateArg = "--rate=" + std::to_string(rate);
        const char* argv[] = {"parec", "-d", "nullsink.monitor", "--format=s16le", rateArg.c_str(),
                              "--channels=2", "--latency-msec=20", "--process-time-msec=10", nullptr};
        if (posix_spawnp(&m_pid, "parec", &fa, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Recording has begun once the monitor's silence reaches the file.
        const auto deadline = Clock::now() + 3s;
        while (m_pid > 0 && Clock::now() < deadline) {
            std::error_code ec;
            if (fs::file_size(m_file, ec) > 0 && !ec) {
                m_started = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~MonitorRecording() { Stop(); }

    bool Started() const { return m_started; }

    // Stops recording and returns the interleaved samples.
    std::vector<int16_t> Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        std::ifstream in(m_file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    fs::path m_file;
    pid_t m_pid = -1;
    bool m_started = false;
};

// Starts a server in dir and takes the environment it prints, so PortAudio
// and parec reach it. False (and why) when none can run here.
inline bool StartSoundServer(const fs::path& dir, std::string& why) {
    const std::string out = RunScript("start " + dir.string());
    if (out.rfind("failed", 0) == 0) {
        why = out;
        return false;
    }
    size_t at = 0;
    while ((at = out.find("export ", at)) != std::string::npos) {
        const size_t eq = out.find('=', at);
        const size_t end = out.find('\n', eq);
        ::setenv(out.substr(at + 7, eq - at - 7).c_str(), out.substr(eq + 1, end - eq - 1).c_str(), 1);
        at = end;
    }
    return true;
}

inline void StopSoundServer(const fs::path& dir) {
    if (!dir.empty()) RunScript("stop " + dir.string());
}

}  // namespace soundtest
