#pragma once
// Memory for what the user types: kept out of core dumps and, where the system allows, out of
// swap, and overwritten before it is given back.

#include <cstddef>
#include <new>
#include <utility>

namespace quillmar {

// Whole pages, mapped for this alone. Locking and leaving the dumps are best effort: a system
// that refuses them still gets the memory.
void* mapLockedPages(std::size_t bytes);
// Overwrites, unlocks and unmaps what mapLockedPages gave.
void unmapLockedPages(void* pages, std::size_t bytes);

// One object of T in such pages, for its owner's lifetime.
template <class T>
class Locked {
  public:
    Locked() : object_(new (mapLockedPages(sizeof(T))) T{}) {}
    ~Locked() {
        object_->~T();
        unmapLockedPages(object_, sizeof(T));
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

  private:
    T* object_;
};

}  // namespace quillmar
