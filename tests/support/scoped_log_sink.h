#pragma once

// Sends the process's log lines to a sink for the lifetime of the guard
// (then back to the journal). Declare it before anything whose threads log
// into it, so it outlives them.

#include <utility>

#include "platform/log.h"

namespace rudodivo::testing {

struct ScopedLogSink {
    explicit ScopedLogSink(LogSink sink) { setLogSinkForTesting(std::move(sink)); }
    ~ScopedLogSink() { setLogSinkForTesting({}); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;
};

}  // namespace rudodivo::testing
