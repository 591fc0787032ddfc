#include "failure/io_status.h"

namespace quillmar {

namespace {
// Per thread: a helper thread's file call never leaves its code where a console call would find it.
thread_local int pendingCode = 0;
}  // namespace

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
