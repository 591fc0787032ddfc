#pragma once
// One object in memory of its own for what the user types: kept out of core dumps, locked out
// of swap where the system allows, and overwritten before it is given back.

#include <new>

#include "secrets/secret_buffer.h"

namespace quillmar {

template <class T>
class Locked {
  public:
    Locked() : memory_(sizeof(T), MemoryLock::Always), object_(new (memory_.data()) T{}) {}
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
