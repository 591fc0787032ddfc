#include <benchmark/benchmark.h>

#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/key_automaton.h"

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
