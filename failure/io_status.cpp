#include "failure/io_status.h"

namespace quillmar {

namespace {
int pendingCode = 0;
}

void setPendingIo(int code) {
    if (pendingCode == 0) {
        pendingCode = code;
    }
}

int pendingIo() {
    return pendingCode;
}

int takePendingIo() {
    const int code = pendingCode;
    pendingCode = 0;
    return code;
}

}  // namespace quillmar
