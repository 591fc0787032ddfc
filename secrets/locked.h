#pragma once
// One object in secret memory of its own: out of core dumps, locked out of swap where the system
// allows, and overwritten once the object is gone.

#include <new>
#include <utility>

#include "secrets/secret_buffer.h"

namespace quillmar {

template <class T>
class Locked {
  public:
    template <class... Arguments>
    explicit Locked(Arguments&&... arguments)
        : memory_(sizeof(T)),
          object_(new (memory_.data()) T{std::forward<Arguments>(arguments)...}) {}
    ~Locked() { object_->~T(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

  private:
    SecretBuffer memory_;  // outlives the object: wiped and given back after it
    T* object_;
};

}  // namespace quillmar
