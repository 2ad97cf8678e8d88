// Fixed tables of slots that an open on any thread claims and its close gives
// back. Between the two a slot is its claimer's alone, so only the claim is
// shared, and it takes no lock: each slot's holder is an atomic key.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

namespace bmpline {

// A holder is 0 (free) or the claimer's key plus one, so a table in static
// storage starts all free.
template <std::size_t N>
struct SlotClaims {
    std::atomic<std::int32_t> holders[N];
};

// The slot claimed for `key` (>= 0), or -1 when all are held. Acquire: the
// claimer sees the slot as its last holder left it.
template <std::size_t N>
int claimSlot(SlotClaims<N>& claims, std::int32_t key) {
    for (std::size_t i = 0; i < N; ++i) {
        std::int32_t expected = 0;
        if (claims.holders[i].compare_exchange_strong(expected, key + 1,
                                                      std::memory_order_acquire)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The entry of `slots` (the table the claims stand for) held for `key`, or null.
// Relaxed: only the key's own holder stored it, on this thread or before the
// handle was handed over.
template <std::size_t N, typename Slot>
Slot* findHeld(const SlotClaims<N>& claims, std::int32_t key, Slot (&slots)[N]) {
    Slot* slot = slots;
    BMPLINE_UNROLL(8)
    for (const std::atomic<std::int32_t>& holder : claims.holders) {
        if (holder.load(std::memory_order_relaxed) == key + 1) {
            return slot;
        }
        ++slot;
    }
    return nullptr;
}

// Call once the slot's contents are left as the next claimer may find them.
template <std::size_t N>
void giveBackSlot(SlotClaims<N>& claims, int slot) {
    claims.holders[static_cast<std::size_t>(slot)].store(0, std::memory_order_release);
}

}  // namespace bmpline
