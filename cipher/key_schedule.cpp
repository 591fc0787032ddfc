#include "cipher/key_schedule.h"

namespace quillmar {

namespace {

struct Unobserved {
    void initialGrid(const CellGrid&) {}
    void beforeGeneration(int, const CellGrid&) {}
    void afterGeneration(int) {}
};

}  // namespace

KeyBlock makeKey(std::span<const std::uint8_t> password) {
    KeyBlock key;
    makeKey(key, password);
    return key;
}

void makeKey(KeyBlock& key, std::span<const std::uint8_t> password) {
    Unobserved none;
    makeKey(
        key, password, [](int) {}, [] {}, none);
}

}  // namespace quillmar
