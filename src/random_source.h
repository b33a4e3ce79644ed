// Random numbers for the collectors: one engine per thread, so that no
// collector's draws or seeding reach into another's (rand keeps one state
// for the whole process).
#pragma once

#include <cstdint>

// Seeds the calling thread's engine (the initialisation does, with its
// time). A thread that never seeded gets a seed of its own at its first
// draw, from the time and a count of such threads.
void SeedRandom(uint32_t seed);

// A uniform 32-bit number from the calling thread's engine.
uint32_t RandomWord();
