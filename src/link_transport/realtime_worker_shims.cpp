/*
 * Bridges the worker object to pthreads through C-linkage functions: the spawn call starts a
 * thread on the entry, which casts its argument back to the worker and stays in its loop until
 * that ends. The workgroup calls hold no state and give fixed answers.
 */
#include "link_transport/realtime_worker_shims.h"

#include <string>
#include <string_view>

#include "link_transport/realtime_worker_thread.h"
#include "platform/log.h"
#include "platform/named_thread.h"

extern "C" {

void* korvelRTWorkerEntry(void* worker)
{
    if (worker != nullptr) {
        static_cast<rudodivo::link::RealtimeWorkerThread*>(worker)->runLoop();
    }
    return nullptr;
}

int kv_rt_worker_spawn(pthread_t* handle, void* (*routine)(void*), void* argument)
{
    if (handle == nullptr || routine == nullptr) {
        return -1;
    }
    pthread_attr_t attributes;
    // A failed init leaves nothing to destroy, so its error number goes straight back and no
    // thread is made.
    const int initialised = pthread_attr_init(&attributes);
    if (initialised != 0) {
        return initialised;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    const int created = pthread_create(handle, &attributes, routine, argument);
    // The attributes are only read during creation, so they are released whether or not the thread
    // was made.
    pthread_attr_destroy(&attributes);
    return created;
}

int kv_rt_worker_set_thread_name(const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    const std::string_view label(name);
    rudodivo::setCurrentThreadName(label);
    const std::string osName = rudodivo::osThreadName(label);
    // A shorter system name means the label was cut; a label that fits logs nothing.
    if (osName.size() < label.size()) {
        rudodivo::logLine(rudodivo::LogLevel::info, "link",
                          "Thread '" + std::string(label) + "' runs under the system name '" + osName + "'");
    }
    return pthread_setname_np(pthread_self(), osName.c_str());
}

void* kv_rt_workgroup_for_device(uint32_t)
{
    return nullptr;
}

void kv_rt_workgroup_release(void*) {}

void* kv_rt_workgroup_join(void*, int* error)
{
    // The error pointer is optional; a caller passing null learns of the failure from the null
    // result alone.
    if (error != nullptr) {
        *error = -1;
    }
    return nullptr;
}

void kv_rt_workgroup_leave(void*, void*) {}

int kv_rt_workgroup_interval_start(void*, uint64_t, uint64_t)
{
    return -1;
}

int kv_rt_workgroup_interval_finish(void*)
{
    return -1;
}
}
