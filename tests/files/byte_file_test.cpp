// Outputs: a write that a signal cuts short comes back to its caller, which goes on with the
// bytes not taken, and nothing is lost or written twice.
#include "files/byte_file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/random_bytes.h"
#include "tests/support/test_pipe.h"

namespace quillmar {
namespace {

using test::Bytes;

void nothing(int) {}

// A signal handler without SA_RESTART, as the programs install theirs, while the test runs.
class Interrupting {
  public:
    Interrupting() {
        struct sigaction action {};
        action.sa_handler = nothing;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &old_);
    }
    ~Interrupting() {
        stop();
        ::sigaction(SIGUSR1, &old_, nullptr);
    }
    Interrupting(const Interrupting&) = delete;
    Interrupting& operator=(const Interrupting&) = delete;

    // Signals this thread again and again until stop(): a write waiting on a full pipe is cut.
    void start() {
        signaller_ = std::thread([this, target = ::pthread_self()] {
            while (!stopped_) {
                ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop() {
        stopped_ = true;
        if (signaller_.joinable()) {
            signaller_.join();
        }
    }

  private:
    struct sigaction old_ {};
    std::atomic<bool> stopped_ = false;
    std::thread signaller_;
};

TEST(ByteFile, AWriteCutShortByASignalReturnsAndLosesNothing) {
    const Bytes content = test::randomBytes(5 * FileBlockSize + 123, 24);
    struct Case {
        const char* what;
        std::size_t chunk;  // the caller's writes: direct past the buffer, or into it
    };
    for (const Case c : {Case{"large writes", 2 * FileBlockSize}, Case{"small writes", 1000}}) {
        test::Pipe pipe;
        ByteFile out = ByteFile::adoptForWriting(Descriptor(::dup(pipe.write)), "pipe");
        pipe.closeWrite();
        Interrupting interrupting;
        interrupting.start();
        // Nobody reads yet: the pipe fills, and only a signal ends the wait.
        std::size_t taken = 0;
        int cut = 0;
        while (cut == 0) {
            const std::size_t n = std::min(c.chunk, content.size() - taken);
            const FileWrite w = out.writeBlock(std::span(content).subspan(taken, n));
            taken += w.done;
            cut = w.code;
            ASSERT_LT(taken, content.size()) << c.what << ": the pipe took everything";
        }
        interrupting.stop();
        EXPECT_EQ(cut, EINTR) << c.what;

        Bytes received;
        std::thread reader([&] {
            std::uint8_t block[4096];
            for (ssize_t n; (n = ::read(pipe.read, block, sizeof block)) > 0;) {
                received.insert(received.end(), block, block + n);
            }
        });
        while (taken < content.size()) {
            const std::size_t n = std::min(c.chunk, content.size() - taken);
            const FileWrite w = out.writeBlock(std::span(content).subspan(taken, n));
            ASSERT_EQ(w.code, 0) << c.what;
            taken += w.done;
        }
        EXPECT_TRUE(out.close()) << c.what;
        reader.join();
        EXPECT_TRUE(received == content) << c.what << ": " << received.size() << " bytes";
    }
}

}  // namespace
}  // namespace quillmar
