// Turning a raw recording of 230400000 bytes (14400 s of stereo A-law) into
// the 16-bit PCM WAV file, against sox doing the same conversion on the same
// machine, input and disk in the same run:
//   sox -t al -r 8000 -c 2 in.raw -b 16 out.wav
// Bytes per second are A-law input bytes; real time is measured (sox runs as
// a child process).
//
// BM_WriteAlawAsPcmWav: the conversion and writing alone.
// BM_FinishRecording: the whole end of a download (file creation, conversion,
// delivery through the window seam, here a window that drops everything).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "audio/Recording.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "shared/Settings.h"

namespace fs = std::filesystem;

namespace {

const fs::path& BenchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvex-bench-wav-" + std::to_string(::getpid()));
        fs::create_directories(d);
        ::setenv("ORVEX_DIR", d.c_str(), 1);
        ResetWorkDir();
        return d;
    }();
    return dir;
}

// The recording: random codes, written once to in.raw for sox.
const fs::path& RawInput() {
    static const fs::path raw = [] {
        std::mt19937 rng(1);
        for (int i = 0; i < kRecordBufferSize; i += 4) {
            const uint32_t v = rng();
            std::memcpy(RecordBuffer + i, &v, 4);
        }
        fs::path p = BenchDir() / "in.raw";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(RecordBuffer, 1, kRecordBufferSize, f);
        std::fclose(f);
        return p;
    }();
    return raw;
}

void BM_WriteAlawAsPcmWav(benchmark::State& state) {
    RawInput();
    const fs::path out = BenchDir() / "ours.wav";
    for (auto _ : state) {
        CSafeFile f;
        if (!f.Open(out.c_str(), CSafeFile::Access::Private) ||
            !WriteAlawAsPcmWav(f, RecordBuffer, kRecordBufferSize, false) || !f.Commit()) {
            state.SkipWithError("write failed");
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecordBufferSize});
}
BENCHMARK(BM_WriteAlawAsPcmWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FinishRecording(benchmark::State& state) {
    RawInput();
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        Settings.m_bPlayFromStart = true;  // no answer cut: the whole recording
        Settings.m_bMixToMono = false;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Count the whole buffer as one collected raw recording (its contents
        // are already in place; descrambling them again changes nothing here).
        ResetRecordBuffer();
        g_nRecordBytes.store(kRecordBufferSize);
        state.ResumeTiming();
        FinishRecording();
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(BenchDir())) {
            if (e.path().filename().string().rfind("Orvex", 0) == 0) fs::remove(e.path());
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecordBufferSize});
}
BENCHMARK(BM_FinishRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sox(benchmark::State& state) {
    if (std::system("sox --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox is not installed");
        return;
    }
    const fs::path out = BenchDir() / "sox.wav";
    const std::string command = "sox -t al -r 8000 -c 2 '" + RawInput().string() + "' -b 16 '" + out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sox failed");
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecordBufferSize});
}
BENCHMARK(BM_Sox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(BenchDir(), ec);
    return 0;
}
