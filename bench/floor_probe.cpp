// What this machine's page cache allows for a file to file copy written as the programs write:
// every core preads its own pieces of the input (1 MiB), and at most WRITERS of them (two, as the
// programs allow) pwrite at a time, in writes of WRITE_KIB (128, as the programs write), at
// their place in an output given its room first without its size changing (fallocate
// with FALLOC_FL_KEEP_SIZE). No transform at all, so no program that reads, transforms and writes
// every byte the same way can beat it.
// With --sync, the output's folder is synced after the close, as the programs sync the folder of
// a new name (on ext4 that commit waits for the disk to flush what was written back meanwhile).
//   floor_probe [--sync] INPUT OUTPUT [THREADS [WRITERS [WRITE_KIB]]]   prints the seconds from
//   the open to the close (or to the folder's sync)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "stream/piece_transfer.h"

int main(int argc, char** argv) {
    const bool syncFolder = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
    if (syncFolder) {
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr,
                     "usage: floor_probe [--sync] INPUT OUTPUT [THREADS [WRITERS [WRITE_KIB]]]\n");
        return 2;
    }
    const unsigned threads =
        argc >= 4 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    const std::ptrdiff_t writersAllowed = argc >= 5 ? std::atoi(argv[4]) : 2;
    constexpr auto Piece = static_cast<off_t>(quillmar::PieceBytes);
    const off_t writeBytes =
        argc == 6 ? off_t{std::atoi(argv[5])} << 10 : static_cast<off_t>(quillmar::PieceWriteBytes);
    if (threads < 1 || writersAllowed < 1 || writeBytes < 1 || writeBytes > Piece) {
        std::fprintf(stderr,
                     "floor_probe: THREADS and WRITERS are at least 1, WRITE_KIB 1 to 1024\n");
        return 2;
    }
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
            bool written = true;
            for (size_t done = 0; written && done < len;) {
                const auto n = std::min(len - done, static_cast<size_t>(writeBytes));
                written = pwrite(out, buffer.data() + done, n, at + static_cast<off_t>(done)) ==
                          static_cast<ssize_t>(n);
                done += n;
            }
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
    if (syncFolder) {
        std::string folder = argv[2];
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || fsync(dir) != 0) {
            std::perror("floor_probe: the folder's sync");
            return 1;
        }
        close(dir);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}
