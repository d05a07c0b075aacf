#pragma once

// Whether an allocation failed while a file was read: the command's allocator
// wrappers (run/allocator_watch.cpp, in the command only) note each failure, so
// that a file the memory limit stopped is not blamed for it.
void NoteAllocationFailure();  // async-signal-safe, allocation-free
void ForgetAllocationFailures();
bool AllocationFailed();
