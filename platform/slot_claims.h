// Fixed tables of slots that an open on any thread claims and its close gives
// back. Between the two a slot is its claimer's alone, so only the claim is
// shared, and it takes no lock: each slot's holder is a key changed atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"

#if !defined(__GNUC__) || defined(BMPLINE_PORTABLE_ATOMICS)
#define BMPLINE_ATOMIC_REF 1
#include <atomic>
#endif

namespace bmpline {

// A holder is 0 (free) or the claimer's key plus one, so a table in static
// storage starts all free.
template <std::size_t N>
struct SlotClaims {
    std::int32_t holders[N];
};

// The three atomic steps on a holder. GCC and Clang spell them as builtins:
// C++20's <atomic> brings in thread and locale headers that the musl build,
// which borrows glibc's libstdc++ headers, cannot compile. The portable form
// is for other compilers, and the ThreadSanitizer build runs it.
#if !defined(BMPLINE_ATOMIC_REF)
inline bool takeHolder(std::int32_t& holder, std::int32_t held) {  // acquire, from free
    std::int32_t expected = 0;
    return __atomic_compare_exchange_n(&holder, &expected, held, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}
inline std::int32_t peekHolder(const std::int32_t& holder) {  // relaxed
    return __atomic_load_n(&holder, __ATOMIC_RELAXED);
}
inline void freeHolder(std::int32_t& holder) { __atomic_store_n(&holder, 0, __ATOMIC_RELEASE); }
#else
inline bool takeHolder(std::int32_t& holder, std::int32_t held) {
    std::int32_t expected = 0;
    return std::atomic_ref<std::int32_t>(holder).compare_exchange_strong(
        expected, held, std::memory_order_acquire, std::memory_order_relaxed);
}
inline std::int32_t peekHolder(const std::int32_t& holder) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(holder))
        .load(std::memory_order_relaxed);
}
inline void freeHolder(std::int32_t& holder) {
    std::atomic_ref<std::int32_t>(holder).store(0, std::memory_order_release);
}
#endif

// The slot claimed for `key` (>= 0), or -1 when all are held. Acquire: the
// claimer sees the slot as its last holder left it.
template <std::size_t N>
int claimSlot(SlotClaims<N>& claims, std::int32_t key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (takeHolder(claims.holders[i], key + 1)) {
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
    for (const std::int32_t& holder : claims.holders) {
        if (peekHolder(holder) == key + 1) {
            return slot;
        }
        ++slot;
    }
    return nullptr;
}

// Call once the slot's contents are left as the next claimer may find them.
template <std::size_t N>
void giveBackSlot(SlotClaims<N>& claims, int slot) {
    freeHolder(claims.holders[static_cast<std::size_t>(slot)]);
}

}  // namespace bmpline
