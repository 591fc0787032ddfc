#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/key_automaton.h"
#include "cipher/payload_engine.h"

namespace quillmar {
namespace {

constexpr std::size_t BlockBytes = 1 << 20;

KeyBlock benchKey() {
    const std::uint8_t password[] = {'b', 'e', 'n', 'c', 'h'};
    KeyBlock key;
    RandomSource random;
    KeyAutomaton automaton;
    initialiseKey(key, password, random);
    automaton.evolveKey(key);
    return key;
}

enum class Path { OneByte, Block };

// One megabyte through the transform, byte by byte or as one block.
template <bool Encrypt, Path path>
void transform(benchmark::State& state) {
    const KeyBlock key = benchKey();
    RandomSource random;
    ByteTransform t(key, random);
    t.start(5, 99);
    std::vector<std::uint8_t> in(BlockBytes, 0x5A);
    std::vector<std::uint8_t> out(BlockBytes);
    for (auto _ : state) {
        if constexpr (path == Path::OneByte) {
            for (std::size_t i = 0; i < BlockBytes; ++i) {
                out[i] = Encrypt ? t.encryptByte(in[i]) : t.decryptByte(in[i]);
            }
        } else if constexpr (Encrypt) {
            t.encrypt(in, out);
        } else {
            t.decrypt(in, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockBytes));
}

void keySchedule(benchmark::State& state) {
    const std::uint8_t password[] = {'s', 'e', 'c', 'r', 'e', 't'};
    for (auto _ : state) {
        KeyBlock key;
        RandomSource random;
        KeyAutomaton automaton;
        initialiseKey(key, password, random);
        automaton.evolveKey(key);
        benchmark::DoNotOptimize(key.bytes.data());
    }
}

// The engine over one buffer of EngineBytes (random bytes: decryption's classes agree as they
// do for real data), by kernel and by thread count; beside it memcpy of the same buffer.
constexpr std::size_t EngineBytes = 256u << 20;

std::vector<std::uint8_t>& engineInput() {
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(EngineBytes);
        std::uint32_t x = 12345;
        for (auto& byte : b) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    return bytes;
}

// A key whose 128 bytes share their lowest bit and differ above it: decryption's start classes
// never agree, so every segment is run from all 128 of them (the slow, exact case).
KeyBlock neverAgreeingKey() {
    KeyBlock key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>(((i * 37 + 11) % 128) * 2 + 1);
    }
    return key;
}

enum class Case { RandomBytes, NeverAgreeingKey, Zeros };

template <bool Encrypt, Case what = Case::RandomBytes>
void engine(benchmark::State& state) {
    const auto kernel = static_cast<Kernel>(state.range(0));
    if (!kernelSupported(kernel)) {
        state.SkipWithError("kernel not supported here");
        return;
    }
    const auto threads = static_cast<unsigned>(state.range(1));
    WorkerPool pool(threads - 1);
    const KeyBlock key = what == Case::NeverAgreeingKey ? neverAgreeingKey() : benchKey();
    const EngineSettings settings{kernel, &pool};
    static const std::vector<std::uint8_t> zeros(EngineBytes, 0);
    const auto& in = what == Case::Zeros ? zeros : engineInput();
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        if constexpr (Encrypt) {
            encryptPayload(key, settings, 77u, 9, in, out);
        } else {
            decryptPayload(key, settings, 77u, 9, in, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(kernelName(kernel));
}

// memcpy of the same buffer on as many threads as the engine gets, in the pieces the engine
// takes: what the engine's figures are set beside.
void copyBuffer(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    WorkerPool pool(threads - 1);
    auto& in = engineInput();
    std::vector<std::uint8_t> out(in.size(), 1);
    constexpr std::size_t Piece = 1u << 20;
    const std::size_t pieces = in.size() / Piece;
    for (auto _ : state) {
        pool.forEach(pieces, [&](std::size_t p) {
            std::memcpy(out.data() + p * Piece, in.data() + p * Piece, Piece);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// File pieces as a worker of the file path takes them: each read into the worker's buffer (a
// copy of the payload here, as a read from the page cache is), decrypted in place from the
// lead-in bytes before it, or encrypted, on the calling thread alone. Each piece is another
// stretch of the input, as in a file: the same one over and over would let the processor learn
// its branches. What two cores spend a piece on.
template <bool Encrypt>
void filePiece(benchmark::State& state) {
    const auto kernel = static_cast<Kernel>(state.range(0));
    if (!kernelSupported(kernel)) {
        state.SkipWithError("kernel not supported here");
        return;
    }
    const auto pieceBytes = static_cast<std::size_t>(state.range(1)) << 20;
    const KeyBlock key = benchKey();
    const PieceCipher cipher{key, kernel, 77u, 9};
    const auto& input = engineInput();
    const std::size_t pieces = input.size() / pieceBytes - 1;
    std::vector<std::uint8_t> buffer(DecryptLeadInBytes + pieceBytes);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t at = (1 + next++ % pieces) * pieceBytes;
        std::memcpy(buffer.data(), input.data() + at - DecryptLeadInBytes, buffer.size());
        const std::span<std::uint8_t> piece(buffer.data() + DecryptLeadInBytes, pieceBytes);
        if constexpr (Encrypt) {
            benchmark::DoNotOptimize(cipher.encrypt(at, buffer[DecryptLeadInBytes - 1], piece));
        } else {
            benchmark::DoNotOptimize(
                cipher.decryptAfter(at, std::span(buffer.data(), DecryptLeadInBytes), piece));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieceBytes));
    state.SetLabel(kernelName(kernel));
}

void filePieceArguments(benchmark::internal::Benchmark* b) {
    for (const Kernel k : {Kernel::Portable, Kernel::Sse41, Kernel::Avx2}) {
        for (const long mib : {1, 2}) {
            b->Args({static_cast<long>(k), mib});
        }
    }
    b->ArgNames({"kernel", "MiB"});
}

void engineArguments(benchmark::internal::Benchmark* b) {
    const unsigned all = WorkerPool::helpersForThisMachine() + 1;
    for (const Kernel k : {Kernel::Portable, Kernel::Sse41, Kernel::Avx2}) {
        for (const unsigned t : {1u, 2u, 4u, 8u, all}) {
            if (t <= all) {
                b->Args({static_cast<long>(k), static_cast<long>(t)});
            }
        }
    }
    b->ArgNames({"kernel", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(engine<true>)->Name("engine/encrypt")->Apply(engineArguments);
BENCHMARK(engine<false>)->Name("engine/decrypt")->Apply(engineArguments);
BENCHMARK(engine<false, Case::NeverAgreeingKey>)
    ->Name("engine/decrypt_never_agreeing_key")
    ->Apply(engineArguments);
// The payload of a file of zeros: every byte the same before its chaining term.
BENCHMARK(engine<false, Case::Zeros>)->Name("engine/decrypt_zeros")->Apply(engineArguments);
BENCHMARK(filePiece<true>)->Name("file_piece/encrypt")->Apply(filePieceArguments);
BENCHMARK(filePiece<false>)->Name("file_piece/decrypt")->Apply(filePieceArguments);
BENCHMARK(copyBuffer)->Name("memcpy")->Apply([](benchmark::internal::Benchmark* b) {
    const unsigned all = WorkerPool::helpersForThisMachine() + 1;
    for (const unsigned t : {1u, 2u, 4u, 8u, all}) {
        if (t <= all) {
            b->Arg(static_cast<long>(t));
        }
    }
    b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
});

BENCHMARK(transform<true, Path::OneByte>)->Name("encrypt/one_byte_loop");
BENCHMARK(transform<true, Path::Block>)->Name("encrypt/block_path");
BENCHMARK(transform<false, Path::OneByte>)->Name("decrypt/one_byte_loop");
BENCHMARK(transform<false, Path::Block>)->Name("decrypt/block_path");
BENCHMARK(keySchedule)
    ->Name("key_schedule/init_and_128_generations")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmar

BENCHMARK_MAIN();
