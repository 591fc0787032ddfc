#include "process/io_loops.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillmar::process {

Transfer writeAll(int fd, std::span<const std::uint8_t> bytes) {
    Transfer t;
    while (t.done < bytes.size()) {
        const std::size_t asked = std::min(bytes.size() - t.done, LargestWriteCall);
        const ssize_t n = ::write(fd, bytes.data() + t.done, asked);
        if (n > 0) {
            t.done += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < asked) {
                t.error = EINTR;
                return t;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            // Waits without a time limit; unless a signal ends the wait, the write is tried again
            // and its result decides.
            if (::poll(&out, 1, -1) < 0 && errno == EINTR) {
                t.error = EINTR;
                return t;
            }
            continue;
        }
        // A write that returns 0 sets no errno, so the error is supplied here.
        t.error = n == 0 ? EIO : errno;
        return t;
    }
    return t;
}

Transfer writeEvery(int fd, std::span<const std::uint8_t> bytes, const WhenInterrupted& rule) {
    Transfer all;
    for (;;) {
        const Transfer t = writeAll(fd, bytes.subspan(all.done));
        all.done += t.done;
        if (t.error != EINTR || !rule(t.done)) {
            all.error = t.error;
            return all;
        }
    }
}

Transfer readAtLeast(int fd, std::span<std::uint8_t> bytes, std::size_t minimum) {
    Transfer t;
    // An empty span makes this 0: nothing is read and ended stays false.
    const std::size_t wanted = std::min(std::max<std::size_t>(minimum, 1), bytes.size());
    while (t.done < wanted) {
        const ssize_t n = ::read(fd, bytes.data() + t.done, bytes.size() - t.done);
        if (n > 0) {
            t.done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            t.ended = true;
            return t;
        } else {
            t.error = errno;
            return t;
        }
    }
    return t;
}

}  // namespace quillmar::process
