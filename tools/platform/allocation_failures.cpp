/*
 * Keeps one process-wide flag that stays set from the first noted failure until it is forgotten.
 */
#include "platform/allocation_failures.h"

#include <atomic>

namespace {
std::atomic<bool> g_failed{false};
}

void NoteAllocationFailure() { g_failed.store(true, std::memory_order_relaxed); }
void ForgetAllocationFailures() { g_failed.store(false, std::memory_order_relaxed); }
bool AllocationFailed() { return g_failed.load(std::memory_order_relaxed); }
