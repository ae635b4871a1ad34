// A recording turned into its WAV file as a whole process, against a plain
// table-lookup loop that writes the same file from the same codes, in the
// same run. Every measured run is a fresh child process (fork), so first-touch
// page faults, reading the input and writing the output are all counted, as
// they are for the program; the time is the child's CPU time (user and
// system), with the wall time beside it.
//
// ours:      the download path: the scrambled recording read in pieces of
//            65527 bytes (the largest a frame carries) through
//            AppendRecordChunk, then FinishRecording writes the WAV file.
// reference: read the plain codes in 64 KiB blocks, look each up in a table,
//            write the samples; for the recorder's own WAV recordings, a
//            plain copy of the file.
// Cases: raw stereo, raw mixed to mono, the recorder's WAV. The parent checks
// that both children wrote the same bytes, then runs them in turns.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/Keystream.h"
#include "audio/Alaw.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "protocol/Messages.h"
#include "shared/Settings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAudioBytes = 230400000 / 4;  // one hour of stereo A-law
constexpr int kPiece = 65527;
constexpr uint32_t kRecordCode = 4242;

enum Case { kRawStereo, kRawMono, kWav };
const char* const kCaseNames[] = {"raw_stereo", "raw_mono", "recorder_wav"};

const fs::path& Dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvex-bench-wavproc-" + std::to_string(::getpid()));
        fs::create_directories(d);
        ::setenv("ORVEX_DIR", (d / "work").c_str(), 1);
        fs::create_directories(d / "work");
        ResetWorkDir();
        return d;
    }();
    return dir;
}

void WriteFile(const fs::path& p, const uint8_t* data, size_t n) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
}

// plain.raw: the codes; scrambled.raw: as the recorder sends them with no
// audio password; recorder.wav: the recorder's own WAV of the plain codes.
void MakeInputs() {
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<uint8_t> plain(kAudioBytes);
    std::mt19937 rng(5);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    WriteFile(Dir() / "plain.raw", plain.data(), plain.size());

    std::vector<uint8_t> scrambled(plain.size());
    AudioKeystream key;
    key.Derive("", kRecordCode);
    key.DescrambleCopy(plain.data(), scrambled.data(), kAudioBytes / 4, 0);
    WriteFile(Dir() / "scrambled.raw", scrambled.data(), scrambled.size());

    std::vector<uint8_t> wav(kRecorderWavHeaderBytes + plain.size(), 0);
    std::memcpy(wav.data(), "RIFF", 4);
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    std::memcpy(wav.data() + kRecorderWavHeaderBytes, plain.data(), plain.size());
    WriteFile(Dir() / "recorder.wav", wav.data(), wav.size());
}

// The client's state for one download: rules, the call, the settings.
void PrepareClient(bool mono) {
    std::vector<uint8_t> rules(4 + 72, 0);
    const uint32_t type = MSG_RULES;
    std::memcpy(rules.data(), &type, 4);
    rules[4] = 1;
    rules[8] = 3;
    rules[12] = '*';
    rules[44] = '*';
    LoadRules(rules.data(), static_cast<int>(rules.size()));
    char text[128];
    std::snprintf(text, sizeof text, "2024-03-15 10:00:00;TX;101;5551234;3600;0;16;%u;%d", kRecordCode,
                  kAudioBytes + kRecorderWavHeaderBytes);
    std::vector<uint8_t> line(8 + std::strlen(text) + 1, 0);
    const uint32_t lineType = MSG_HISTORY_LINE;
    const uint32_t one = 1;
    std::memcpy(line.data(), &lineType, 4);
    std::memcpy(line.data() + 4, &one, 4);
    std::memcpy(line.data() + 8, text, std::strlen(text) + 1);
    ResetCallStore();
    StoreHistoryLine(line.data(), static_cast<int>(line.size()));
    std::lock_guard<std::mutex> lock(g_settingsLock);
    Settings.m_bPlayFromStart = true;
    Settings.m_bMixToMono = mono;
    Settings.m_szAudioPassword[0] = 0;
}

[[noreturn]] void Ours(Case c) {
    const auto t0 = std::chrono::steady_clock::now();
    RequestRecording(0);
    const int fd = ::open((Dir() / (c == kWav ? "recorder.wav" : "scrambled.raw")).c_str(), O_RDONLY);
    if (fd < 0) ::_exit(2);
    static uint8_t piece[kPiece];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n <= 0) break;
        AppendRecordChunk(piece, static_cast<int>(n));
    }
    ::close(fd);
    const auto t1 = std::chrono::steady_clock::now();
    FinishRecording();
    const auto t2 = std::chrono::steady_clock::now();
    if (std::getenv("ORVEX_BENCH_PHASES"))
        std::fprintf(stderr, "append %.0f ms, finish %.0f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
                     std::chrono::duration<double, std::milli>(t2 - t1).count());
    ::_exit(0);
}

[[noreturn]] void Reference(Case c) {
    const int in = ::open((Dir() / (c == kWav ? "recorder.wav" : "plain.raw")).c_str(), O_RDONLY);
    const int out = ::open((Dir() / "reference.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(2);
    static uint8_t block[65536];
    static int16_t samples[65536];
    if (c == kWav) {
        for (ssize_t n; (n = ::read(in, block, sizeof block)) > 0;) {
            if (::write(out, block, static_cast<size_t>(n)) != n) ::_exit(3);
        }
        ::_exit(0);
    }
    int16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = AlawToLinear(i);
    // The 16-bit PCM WAV header, written out field by field.
    uint8_t header[kPcmWavHeaderBytes] = {};
    auto put = [&](int at, uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) header[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    const uint32_t data = 2u * kAudioBytes;
    std::memcpy(header, "RIFF", 4);
    put(4, data + 50, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put(16, 18, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, 8000, 4);
    put(28, 32000, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(header + 38, "fact", 4);
    put(42, 4, 4);
    put(46, kAudioBytes / 2, 4);
    std::memcpy(header + 50, "data", 4);
    put(54, data, 4);
    if (::write(out, header, sizeof header) != static_cast<ssize_t>(sizeof header)) ::_exit(3);
    for (ssize_t n; (n = ::read(in, block, sizeof block)) > 0;) {
        if (c == kRawStereo) {
            for (ssize_t i = 0; i < n; ++i) samples[i] = table[block[i]];
        } else {
            for (ssize_t i = 0; i + 1 < n; i += 2) {
                samples[i] = samples[i + 1] = MixToMono(table[block[i]], table[block[i + 1]]);
            }
        }
        const ssize_t bytes = 2 * n;
        if (::write(out, samples, static_cast<size_t>(bytes)) != bytes) ::_exit(3);
    }
    ::_exit(0);
}

struct ChildTime {
    double wall;  // seconds from the fork to the exit
    double cpu;   // the child's user and system time: what it cost the machine
};

ChildTime RunChild(Case c, bool ours) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ours) Ours(c);
        Reference(c);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    if (std::getenv("ORVEX_BENCH_PHASES"))
        std::fprintf(stderr, "%s: user %.1f ms, system %.1f ms\n", ours ? "ours" : "reference",
                     1000 * seconds(usage.ru_utime), 1000 * seconds(usage.ru_stime));
    return {std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

fs::path OursOutput() {
    for (const auto& e : fs::directory_iterator(Dir() / "work")) {
        if (e.path().filename().string().rfind("Orvex", 0) == 0) return e.path();
    }
    return {};
}

std::vector<char> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Clean() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir() / "work")) fs::remove(e.path(), ec);
    fs::remove(Dir() / "reference.wav", ec);
}

// Each iteration runs both children, in turns of order, so both meet the same
// machine: the iteration's time is ours, the reference's total and the
// ratio of the two are counters beside it.
void Process(benchmark::State& state, Case c) {
    MakeInputs();
    PrepareClient(c == kRawMono);
    Clean();
    // Once: both ways must give the same file.
    if (RunChild(c, true).wall < 0 || RunChild(c, false).wall < 0) {
        state.SkipWithError("a child failed");
        return;
    }
    if (Slurp(OursOutput()) != Slurp(Dir() / "reference.wav")) {
        state.SkipWithError("the reference wrote another file");
        return;
    }
    Clean();
    // On a busy machine the wall time says more about the neighbours than
    // about the program: the times are the children's CPU time.
    double ours = 0;
    double reference = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double t[2] = {};
        for (int k = 0; k < 2; ++k) {
            const bool runOurs = (k == 0) == oursFirst;
            // Every child starts with the disk's queue empty, so neither pays
            // for the writing back of what ran before it.
            ::sync();
            const ChildTime ct = RunChild(c, runOurs);
            if (ct.wall < 0) {
                state.SkipWithError("a child failed");
                return;
            }
            t[runOurs ? 0 : 1] = ct.cpu;
            Clean();
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(t[0]);
        ours += t[0];
        reference += t[1];
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kAudioBytes});
    const double n = static_cast<double>(state.iterations());
    state.counters["reference_ms"] = benchmark::Counter(1000 * reference / n);
    state.counters["ratio"] = benchmark::Counter(reference > 0 ? ours / reference : 0);
}

void Register() {
    for (int c = kRawStereo; c <= kWav; ++c) {
        const std::string name = std::string("BM_WavProcess/") + kCaseNames[c];
        benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& st) { Process(st, static_cast<Case>(c)); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Dir();
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    return 0;
}
