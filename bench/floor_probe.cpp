// What this machine's page cache allows for a file to file copy written as the programs write:
// every core preads its own 1 MiB pieces of the input, and at most WRITERS of them (two, as the
// programs allow) pwrite at a time, at their place in an output given its room first without
// its size changing (fallocate with FALLOC_FL_KEEP_SIZE). No transform at all, so no program that
// reads, transforms and writes every byte the same way can beat it.
//   floor_probe INPUT OUTPUT [THREADS [WRITERS]]   prints the seconds from the open to the close
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [THREADS [WRITERS]]\n", argv[0]);
        return 2;
    }
    const unsigned threads =
        argc >= 4 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    const std::ptrdiff_t writersAllowed = argc == 5 ? std::atoi(argv[4]) : 2;
    if (threads < 1 || writersAllowed < 1) {
        std::fprintf(stderr, "floor_probe: THREADS and WRITERS are at least 1\n");
        return 2;
    }
    constexpr off_t Piece = 1 << 20;
    const auto start = std::chrono::steady_clock::now();
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    if (in < 0 || out < 0 || fstat(in, &st) != 0) {
        std::perror("floor_probe");
        return 1;
    }
    const off_t size = st.st_size;
    if (size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        std::perror("fallocate");
    }
    std::counting_semaphore<> writers(writersAllowed);
    std::atomic<off_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        std::vector<char> buffer(Piece);
        for (off_t at = next.fetch_add(Piece); at < size; at = next.fetch_add(Piece)) {
            const auto len = static_cast<size_t>(size - at < Piece ? size - at : Piece);
            if (pread(in, buffer.data(), len, at) != static_cast<ssize_t>(len)) {
                failed = true;
                return;
            }
            writers.acquire();
            const bool written = pwrite(out, buffer.data(), len, at) == static_cast<ssize_t>(len);
            writers.release();
            if (!written) {
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (auto& t : pool) {
        t.join();
    }
    if (failed || close(out) != 0) {
        std::fprintf(stderr, "floor_probe: short read or write\n");
        return 1;
    }
    close(in);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}
