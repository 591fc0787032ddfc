// A small full-screen terminal program for proving the harness: raw mode, coloured text at
// positions, the bytes of every key shown on row 12, and a few commands (one key each):
//   q  restore the terminal and exit with code 3
//   x  exit with code 4, leaving the terminal raw
//   a  abort (killed by SIGABRT)
//   s  ask for the primary device attributes and show the reply on row 14
//   p  ask for the window size in pixels (CSI 14 t) and show the reply on row 14
//   i  write a one-colour sixel image

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

termios savedModes;

void put(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(1, text.data() + done, text.size() - done);
        if (written <= 0) {
            std::_Exit(9);
        }
        done += static_cast<std::size_t>(written);
    }
}

void at(int column, int row, const std::string& text) {
    put("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H" + text);
}

char readByte() {
    char c = 0;
    if (read(0, &c, 1) != 1) {
        std::_Exit(8);
    }
    return c;
}

// The reply to a query, without its leading ESC [, up to and including the final byte.
std::string readReply(char finalByte) {
    std::string reply;
    char c;
    while ((c = readByte()) != finalByte) {
        if (c != '\x1b' && c != '[') {
            reply += c;
        }
    }
    return reply + finalByte;
}

std::string hex(char c) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
    return text;
}

}  // namespace

int main() {
    tcgetattr(0, &savedModes);
    termios raw = savedModes;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSAFLUSH, &raw);

    winsize size{};
    ioctl(0, TIOCGWINSZ, &size);

    put("\x1b[0m\x1b[2J");
    at(1, 1, "\xe2\x96\x88 fixture");
    at(5, 3, "\x1b[97;41mHello\x1b[0m");
    at(1, 15,
       "size:" + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
           " px:" + std::to_string(size.ws_xpixel) + "x" + std::to_string(size.ws_ypixel));
    at(1, 12, "keys:");
    // Last, in one write with the cursor's place: once "ready" shows, the whole screen is there.
    put("\x1b[10;1Hready\x1b[20;2H");
    std::string keys;
    while (true) {
        at(2, 20, "");
        char c = readByte();
        switch (c) {
            case 'q':
                tcsetattr(0, TCSAFLUSH, &savedModes);
                at(1, 20, "bye\r\n");
                return 3;
            case 'x':
                return 4;
            case 'a':
                std::abort();
            case 's':
                put("\x1b[c");
                at(1, 14, "da:" + readReply('c'));
                break;
            case 'p':
                put("\x1b[14t");
                at(1, 14, "px:" + readReply('t'));
                break;
            case 'i':
                put("\x1bPq#0;2;100;0;0#0~~~~\x1b\\");
                at(1, 16, "image");
                break;
            default:
                keys += hex(c);
                at(6, 12, keys);
                break;
        }
    }
}
