#pragma once

// C-callable helpers around the real-time worker: the thread entry and
// spawn, thread naming, and the audio-device workgroup calls. Linux has no
// audio-device workgroups, so those shims give "no workgroup": null
// pointers and −1, and join reports −1 through its error.

#include <pthread.h>

#include <cstdint>

extern "C" {

// The worker thread's entry: runs the worker's loop; null does nothing.
void* korvelRTWorkerEntry(void* worker);

// −1 when handle or routine is null; otherwise creates a joinable thread and
// returns pthread_create's result (0 on success) or the attribute error.
int kv_rt_worker_spawn(pthread_t* handle, void* (*routine)(void*), void* argument);

// Names the calling thread (full label kept for log lines, OS name cut to
// 15 bytes; a cut name logs the full label once). 0 for a null name.
int kv_rt_worker_set_thread_name(const char* name);

void* kv_rt_workgroup_for_device(uint32_t deviceID);
void kv_rt_workgroup_release(void* workgroup);
void* kv_rt_workgroup_join(void* workgroup, int* error);
void kv_rt_workgroup_leave(void* workgroup, void* token);
int kv_rt_workgroup_interval_start(void* workgroup, uint64_t start, uint64_t deadline);
int kv_rt_workgroup_interval_finish(void* workgroup);
}
