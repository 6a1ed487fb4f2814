#pragma once

#include "model/log_entry.h"

namespace rudodivo {

// Where the model hands every journal entry after keeping it in memory: the
// journal file, the system journal mirror, a headless server's standard
// output, a test's recorder.
//
// Threads: record() is called on the model's main thread and must return at
// once (file work belongs on a queue of the sink's own).
class LogEntrySink {
public:
    virtual ~LogEntrySink() = default;
    virtual void record(const LogEntry& entry) = 0;
};

}  // namespace rudodivo
