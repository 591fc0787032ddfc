#pragma once
// Overwrites an object's bytes however its scope ends, by return or by an exception: for secrets
// that live where a secret buffer cannot hold them (a value handed back, a member, the stack).

#include <cstddef>
#include <type_traits>

#include "secrets/secret_buffer.h"

namespace quillmar {

class WipeGuard {
  public:
    template <class T>
    requires std::is_trivially_copyable_v<T>
    explicit WipeGuard(T& object) : bytes_(&object), count_(sizeof object) {}
    ~WipeGuard() {
        if (bytes_ != nullptr) {
            wipeBytes(bytes_, count_);
        }
    }
    WipeGuard(const WipeGuard&) = delete;
    WipeGuard& operator=(const WipeGuard&) = delete;

    // The object is finished and goes on to its owner, who wipes it.
    void release() { bytes_ = nullptr; }

  private:
    void* bytes_;
    std::size_t count_;
};

}  // namespace quillmar
