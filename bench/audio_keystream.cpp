// The keystream's costs on the receive thread.
//
// BM_SkipToLastLiveOffset: the jump to offset 230399996 (57599999 clocks), the
// furthest resume of a live stream; BM_PlainClockLoop: the same count clocked one
// by one, for comparison.
//
// BM_AppendRecordChunk / BM_MemcpySamePieces: a whole 230400000-byte raw recording
// collected in pieces of 65527 bytes (the largest a frame carries), every
// word descrambled into RecordBuffer, against a plain memcpy of the same
// pieces to the same place. Items per second are 32-bit words.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/Keystream.h"
#include "audio/Recording.h"

namespace {

constexpr int kPiece = 65527;

const std::vector<uint8_t>& Piece() {
    static const std::vector<uint8_t> piece = [] {
        std::vector<uint8_t> v(kPiece);
        std::mt19937 rng(1);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return piece;
}

// Touches every page once, so neither contender pays the first faults.
void PrefaultRecordBuffer() {
    static bool done = false;
    if (!done) std::memset(RecordBuffer, 1, kRecordBufferSize);
    done = true;
}

void BM_SkipToLastLiveOffset(benchmark::State& state) {
    AudioKeystream k;
    k.Derive("секрет", 4711);
    const uint32_t start = k.m_state;
    for (auto _ : state) {
        k.m_state = start;
        k.Skip(230399996 / 4);
        benchmark::DoNotOptimize(k.m_state);
    }
}
BENCHMARK(BM_SkipToLastLiveOffset)->Unit(benchmark::kMicrosecond);

void BM_PlainClockLoop(benchmark::State& state) {
    AudioKeystream k;
    k.Derive("секрет", 4711);
    for (auto _ : state) {
        for (uint32_t i = 0; i < 230399996 / 4; ++i) k.Step();
        benchmark::DoNotOptimize(k.m_state);
    }
}
BENCHMARK(BM_PlainClockLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendRecordChunk(benchmark::State& state) {
    PrefaultRecordBuffer();
    const auto& piece = Piece();
    const int pieces = kRecordBufferSize / kPiece;
    for (auto _ : state) {
        ResetRecordBuffer();
        for (int i = 0; i < pieces; ++i) AppendRecordChunk(piece.data(), kPiece);
        benchmark::DoNotOptimize(g_nRecordBytes.load());
    }
    state.SetBytesProcessed(state.iterations() * pieces * int64_t{kPiece});
    state.SetItemsProcessed(state.iterations() * pieces * int64_t{kPiece} / 4);
}
BENCHMARK(BM_AppendRecordChunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MemcpySamePieces(benchmark::State& state) {
    PrefaultRecordBuffer();
    const auto& piece = Piece();
    const int pieces = kRecordBufferSize / kPiece;
    for (auto _ : state) {
        for (int i = 0; i < pieces; ++i) std::memcpy(RecordBuffer + int64_t{i} * kPiece, piece.data(), kPiece);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * pieces * int64_t{kPiece});
    state.SetItemsProcessed(state.iterations() * pieces * int64_t{kPiece} / 4);
}
BENCHMARK(BM_MemcpySamePieces)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The descrambling alone, on one piece that stays in the cache.
void BM_DescrambleCopyInCache(benchmark::State& state) {
    const auto& piece = Piece();
    static uint8_t out[kPiece];
    AudioKeystream k;
    k.Derive("", 1);
    for (auto _ : state) {
        k.DescrambleCopy(piece.data(), out, kPiece / 4, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (kPiece / 4));
    state.SetBytesProcessed(state.iterations() * (kPiece / 4) * 4);
}
BENCHMARK(BM_DescrambleCopyInCache);

void BM_MemcpyInCache(benchmark::State& state) {
    const auto& piece = Piece();
    static uint8_t out[kPiece];
    for (auto _ : state) {
        std::memcpy(out, piece.data(), kPiece / 4 * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (kPiece / 4));
    state.SetBytesProcessed(state.iterations() * (kPiece / 4) * 4);
}
BENCHMARK(BM_MemcpyInCache);

}  // namespace

BENCHMARK_MAIN();
