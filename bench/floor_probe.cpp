// What this machine's page cache allows for a file to file copy: every core preads its own
// pieces of the input and pwrites them at their place in an output fallocated to its size first.
// No transform at all, so no program that reads, transforms and writes every byte can beat it.
//   floor_probe INPUT OUTPUT [THREADS]       prints the seconds from the open to the close
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [THREADS]\n", argv[0]);
        return 2;
    }
    const unsigned threads =
        argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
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
    if (size > 0 && fallocate(out, 0, 0, size) != 0) {
        std::perror("fallocate");
    }
    std::atomic<off_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        std::vector<char> buffer(Piece);
        for (off_t at = next.fetch_add(Piece); at < size; at = next.fetch_add(Piece)) {
            const auto len = static_cast<size_t>(size - at < Piece ? size - at : Piece);
            if (pread(in, buffer.data(), len, at) != static_cast<ssize_t>(len) ||
                pwrite(out, buffer.data(), len, at) != static_cast<ssize_t>(len)) {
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
