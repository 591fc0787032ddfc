#include "cli/descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/failures.h"
#include "cli/interruption.h"
#include "process/io_loops.h"

namespace quillmar::cli {

std::string systemReason(const char* what, int error) {
    return std::string(what) + ": " + ::strerror(error);
}

std::size_t readAtLeast(int fd, std::span<std::uint8_t> bytes, std::size_t minimum, bool& ended,
                        const std::string& file, const Interruption& interruption) {
    std::size_t done = 0;
    ended = false;
    // A minimum of 0 still waits for one byte or the end of input; an empty span returns 0 without
    // reading.
    const std::size_t wanted = std::max<std::size_t>(minimum, 1);
    while (done < bytes.size() && done < wanted) {
        const process::Transfer t = process::readAtLeast(fd, bytes.subspan(done), wanted - done);
        // Bytes that came before an interruption count: with 100 wanted and 40 read, the next
        // round asks for 60.
        done += t.done;
        if (t.ended) {
            ended = true;
            break;
        }
        if (t.error == EINTR) {
            interruption.check();
        } else if (t.error != 0) {
            throw FileFailure{ExitStatus::IoFailure, file, systemReason("cannot read", t.error)};
        }
    }
    return done;
}

std::size_t readFull(int fd, std::span<std::uint8_t> bytes, const std::string& file,
                     const Interruption& interruption) {
    bool ended = false;
    return readAtLeast(fd, bytes, bytes.size(), ended, file, interruption);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& file,
              const Interruption& interruption) {
    const process::Transfer t = process::writeEvery(fd, bytes, [&interruption](std::size_t) {
        interruption.check();
        return true;
    });
    if (t.error != 0) {
        throw FileFailure{ExitStatus::IoFailure, file, systemReason("cannot write", t.error)};
    }
}

void enlargePipe(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return;
    }
    // The largest size allowed without privileges; a smaller one where the limit is lower.
    int size = 1 << 20;
    // If the limit cannot be read as a positive number, the 1 MiB request stands.
    if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
        int max = 0;
        if (std::fscanf(limit, "%d", &max) == 1 && max > 0) {
            size = std::min(size, max);
        }
        std::fclose(limit);
    }
    (void)::fcntl(fd, F_SETPIPE_SZ, size);
}

}  // namespace quillmar::cli
