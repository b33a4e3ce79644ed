// The per-thread engines behind random_source.h.
#include "random_source.h"

#include <atomic>
#include <chrono>
#include <random>

namespace {

std::atomic<uint32_t> threadsSeededAtFirstDraw{0};

struct ThreadEngine {
    std::mt19937 engine;
    bool seeded = false;
};

ThreadEngine& Engine() {
    thread_local ThreadEngine state;
    return state;
}

}  // namespace

void SeedRandom(uint32_t seed) {
    ThreadEngine& state = Engine();
    state.engine.seed(seed);
    state.seeded = true;
}

uint32_t RandomWord() {
    ThreadEngine& state = Engine();
    if (!state.seeded) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint32_t count = ++threadsSeededAtFirstDraw;
        SeedRandom(static_cast<uint32_t>(now) ^ static_cast<uint32_t>(static_cast<uint64_t>(now) >> 32) ^
                   (count * 0x9E3779B9u));
    }
    return static_cast<uint32_t>(state.engine());
}
