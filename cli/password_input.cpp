#include "cli/password_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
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
// A stop at a terminal's prompt is taken between two bytes: the prompt is shown again after it.
SecretBuffer readLine(int fd, const std::string& source, const Interruption& interruption,
                      process::QuietPrompt* quiet = nullptr,
                      const std::function<void()>& showAgain = {}) {
    SecretBuffer line;
    line.reserve(MaxLineBytes);
    for (;;) {
        // A Ctrl-C that comes as the prompt shows must not leave the read waiting for a line.
        if (!interruption.waitForInput(fd)) {
            if (quiet != nullptr && quiet->serviceStop() && showAgain) {
                showAgain();
            }
            continue;
        }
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

// The first line of a file of the password's own, which no one else reads on: taken in one
// read, as readLine would take it a byte at a time.
SecretBuffer readFileLine(int fd, const std::string& source, const Interruption& interruption) {
    SecretBuffer block(MaxLineBytes + 1);
    std::size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = ::read(fd, block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR) {
            interruption.check();
            continue;
        }
        if (n < 0) {
            throw FileFailure{ExitStatus::IoFailure, source,
                              systemReason("cannot read the password", errno)};
        }
        if (n == 0) {
            break;
        }
        const auto* end = static_cast<const std::uint8_t*>(
            std::memchr(block.data() + got, '\n', static_cast<std::size_t>(n)));
        got += static_cast<std::size_t>(n);
        if (end != nullptr) {
            got = static_cast<std::size_t>(end - block.data());
            break;
        }
    }
    // A line that fills the block is too long, which checked() says.
    block.resize(got);
    if (!block.empty() && block.bytes().back() == '\r') {
        block.resize(block.size() - 1);
    }
    return block;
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

// Echo off for as long as it lives (process/signal_policy.h), and the Enter that ended the line,
// which was not echoed, shown after.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd), quiet_(fd) {
        if (!quiet_.active()) {
            throw usage("cannot ask for the password: the terminal cannot be set");
        }
    }
    ~EchoOff() {
        static constexpr char lineEnd = '\n';
        [[maybe_unused]] const auto ignored = ::write(fd_, &lineEnd, 1);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    process::QuietPrompt& prompt() { return quiet_; }

  private:
    int fd_;
    process::QuietPrompt quiet_;
};

void showPrompt(int tty, std::string_view prompt, const Interruption& interruption) {
    writeAll(tty, std::span(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size()),
             "/dev/tty", interruption);
}

SecretBuffer askOnce(int tty, std::string_view prompt, const Interruption& interruption) {
    // Echo goes off before the prompt shows, so that nothing typed at once is seen.
    EchoOff echoOff(tty);
    showPrompt(tty, prompt, interruption);
    // Shown again after a stop: the line discipline threw away what was typed before it.
    return readLine(tty, "/dev/tty", interruption, &echoOff.prompt(),
                    [&] { showPrompt(tty, prompt, interruption); });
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
            struct stat info {};
            if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
                return checked(passwordOfLine(
                    readFileLine(file.get(), escapedName(origin.path), interruption)));
            }
            return checked(
                passwordOfLine(readLine(file.get(), escapedName(origin.path), interruption)));
        }
    }
    throw usage("no password");
}

}  // namespace quillmar::cli
