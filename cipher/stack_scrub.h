#pragma once
// Inside cipher/ only; the layers above use the engine through payload_engine.h and
// container_codec.h.
// Kernels keep key bytes and tables in their stack frames. Threads outlive an operation (and
// the C library hands a finished thread's stack to the next one unchanged), so a thread wipes
// the stack below it once a transform has returned.

namespace quillmar {

// Overwrites the stack this deep below the caller's frame.
void scrubStack();

}  // namespace quillmar
