#include "terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "process/io_loops.h"
#include "terminal/key_codes.h"

namespace quillmar {

void openMissingStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor is the missing one.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

void applyRawMode(int fd, const termios& saved) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN | ISIG);
    // On the program's own terminal the two keys that must reach it even while it waits for a
    // file come as signals, which interrupt any blocking call. A terminal of another session
    // would send them to nobody: there they stay bytes, read as keys.
    if (::tcgetsid(fd) == ::getsid(0)) {
        raw.c_lflag |= ISIG | NOFLSH;
        raw.c_cc[VINTR] = KeyCtrlC;
        raw.c_cc[VSUSP] = KeyCtrlZ;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    }
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_oflag |= OPOST | ONLCR;  // anything that writes a bare line feed still gets CR LF
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    while (::tcsetattr(fd, TCSADRAIN, &raw) != 0 && errno == EINTR) {
    }
}

void restoreModes(int fd, const termios& saved) {
    // Keys typed ahead and late terminal replies are not left for the shell.
    while (::tcsetattr(fd, TCSAFLUSH, &saved) != 0 && errno == EINTR) {
    }
}

TerminalSize windowSize(int fd) {
    TerminalSize result;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        result.columns = size.ws_col;
        result.rows = size.ws_row;
        result.known = true;
        if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
            result.pixelWidth = size.ws_xpixel;
            result.pixelHeight = size.ws_ypixel;
        }
    }
    return result;
}

bool writeAll(int fd, std::string_view bytes, const std::function<bool()>& giveWay) {
    const process::Transfer t = process::writeEvery(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        [&giveWay](std::size_t) { return !(giveWay && giveWay()); });
    if (t.error != 0) {
        errno = t.error;
        return false;
    }
    return true;
}

}  // namespace quillmar
