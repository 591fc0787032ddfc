#include "cli/password_input.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string_view>

#include "cipher/format_constants.h"
#include "cli/descriptor.h"
#include "cli/escaped_name.h"
#include "cli/failures.h"
#include "cli/interruption.h"
#include "codepage/typed_text.h"
#include "process/signal_policy.h"
#include "secrets/wipe_guard.h"

namespace quillmar::cli {

namespace {

// Room for a line far longer than any password the format takes, so that a too long one is
// reported as such instead of being cut.
constexpr std::size_t MaxLineBytes = 4096;

FileFailure usage(std::string reason) {
    return FileFailure{ExitStatus::Usage, {}, std::move(reason)};
}

// The first line, up to but not including "\n" or "\r\n"; a byte at a time, so that nothing
// after the line is taken from a descriptor someone else reads on.
SecretBuffer readLine(int fd, const std::string& source, const Interruption& interruption) {
    SecretBuffer line;
    line.reserve(MaxLineBytes);
    for (;;) {
        // A Ctrl-C that comes as the prompt shows must not leave the read waiting for a line.
        interruption.waitForInput(fd);
        std::uint8_t byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0) {
            if (errno == EINTR) {
                interruption.check();
                continue;
            }
            throw FileFailure{ExitStatus::IoFailure, source,
                              systemReason("cannot read the password", errno)};
        }
        if (got == 0 || byte == '\n') {
            break;
        }
        if (line.size() == MaxLineBytes) {
            throw usage("the password is longer than " + std::to_string(MaxPasswordLength) +
                        " bytes");
        }
        line.push(byte);
        byte = 0;
    }
    if (!line.empty() && line.bytes().back() == '\r') {
        line.resize(line.size() - 1);
    }
    return line;
}

SecretBuffer checked(SecretBuffer password) {
    if (password.empty()) {
        throw usage("the password is empty");
    }
    if (password.size() > static_cast<std::size_t>(MaxPasswordLength)) {
        throw usage("the password is longer than " + std::to_string(MaxPasswordLength) + " bytes");
    }
    return password;
}

// What the stop and resume handlers need of the one prompt that is open: they can reach nothing
// else. A prompt is open on one thread at a time.
struct PromptModes {
    volatile std::sig_atomic_t fd = -1;
    termios saved{};
    termios quiet{};
    // Shown again on resume: the line discipline threw away what was typed before the stop.
    const char* prompt = nullptr;
    std::size_t promptSize = 0;
};
PromptModes promptModes;

// Ctrl-Z at the prompt: the terminal gets its echo back while the program is stopped, and the
// stop goes on as it would have.
void stopWithEchoBack(int) {
    const int saved = errno;
    ::tcsetattr(promptModes.fd, TCSANOW, &promptModes.saved);
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGTSTP);
    // Resumed: the handler again, and the echo off again (SIGCONT has done that as well).
    struct sigaction again {};
    again.sa_handler = stopWithEchoBack;
    sigemptyset(&again.sa_mask);
    again.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &again, nullptr);
    if (promptModes.prompt != nullptr) {
        [[maybe_unused]] const auto ignored =
            ::write(promptModes.fd, promptModes.prompt, promptModes.promptSize);
    }
    errno = saved;
}

// Resumed, however it was stopped: nothing typed from now on may show.
void echoOffAgain(int) {
    const int saved = errno;
    ::tcsetattr(promptModes.fd, TCSANOW, &promptModes.quiet);
    errno = saved;
}

// Echo off for as long as it lives; the terminal's modes come back however the prompt ends, and
// while the program is stopped (Ctrl-Z). On resume the echo goes off again before anything
// typed can show.
class EchoOff {
  public:
    EchoOff(int fd, std::string_view prompt) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) {
            throw usage("cannot ask for the password: the terminal cannot be set");
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        promptModes.saved = saved_;
        promptModes.quiet = quiet;
        promptModes.fd = fd_;
        promptModes.prompt = prompt.data();
        promptModes.promptSize = prompt.size();
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = stopWithEchoBack;
        ::sigaction(SIGTSTP, nullptr, &previousStop_);
        // A stop that whoever started us ignores stays ignored.
        if (previousStop_.sa_handler != SIG_IGN) {
            ::sigaction(SIGTSTP, &action, nullptr);
        }
        action.sa_handler = echoOffAgain;
        ::sigaction(SIGCONT, &action, &previousContinue_);
        // A crash, which unwinds nothing, puts the echo back from its handler.
        process::signalState.savedModes = saved_;
        process::signalState.rawFd = fd_;
        ::tcsetattr(fd_, TCSANOW, &quiet);
    }
    ~EchoOff() {
        process::signalState.rawFd = -1;
        ::sigaction(SIGTSTP, &previousStop_, nullptr);
        ::sigaction(SIGCONT, &previousContinue_, nullptr);
        promptModes.fd = -1;
        promptModes.prompt = nullptr;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        // The Enter that ended the line was not echoed.
        static constexpr char lineEnd = '\n';
        [[maybe_unused]] const auto ignored = ::write(fd_, &lineEnd, 1);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    struct sigaction previousStop_ {};
    struct sigaction previousContinue_ {};
};

SecretBuffer askOnce(int tty, std::string_view prompt, const Interruption& interruption) {
    // Echo goes off before the prompt shows, so that nothing typed at once is seen.
    const EchoOff echoOff(tty, prompt);
    writeAll(tty, std::span(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size()),
             "/dev/tty", interruption);
    return readLine(tty, "/dev/tty", interruption);
}

SecretBuffer askOnTerminal(bool confirm, const Interruption& interruption) {
    const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) {
        throw usage("no terminal to ask for the password on; use --password-fd or --password-file");
    }
    SecretBuffer password = checked(passwordOfLine(askOnce(tty.get(), "Password: ", interruption)));
    if (confirm) {
        const SecretBuffer again =
            passwordOfLine(askOnce(tty.get(), "Re-enter password: ", interruption));
        if (!(again == password)) {
            throw usage("the passwords do not match");
        }
    }
    return password;
}

}  // namespace

SecretBuffer passwordOfLine(const SecretBuffer& line) {
    // A character never gives more bytes than it was typed with.
    SecretBuffer password;
    password.reserve(line.size());
    std::array<char, 4> bytes{};
    const WipeGuard wiped(bytes);
    for (std::string_view rest = line.view(); !rest.empty();) {
        const std::size_t length = characterLength(rest);
        password.append(
            std::string_view(bytes.data(), passwordBytesOf(rest.substr(0, length), bytes)));
        rest.remove_prefix(length);
    }
    return password;
}

SecretBuffer readPassword(const PasswordOrigin& origin, bool confirm,
                          const Interruption& interruption) {
    switch (origin.kind) {
        case PasswordOrigin::Kind::Terminal:
            return askOnTerminal(confirm, interruption);
        case PasswordOrigin::Kind::Descriptor: {
            const std::string source = "descriptor " + std::to_string(origin.fd);
            return checked(passwordOfLine(readLine(origin.fd, source, interruption)));
        }
        case PasswordOrigin::Kind::File: {
            const Descriptor file(::open(origin.path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!file) {
                throw FileFailure{ExitStatus::IoFailure, escapedName(origin.path),
                                  systemReason("cannot open the password file", errno)};
            }
            return checked(
                passwordOfLine(readLine(file.get(), escapedName(origin.path), interruption)));
        }
    }
    throw usage("no password");
}

}  // namespace quillmar::cli
