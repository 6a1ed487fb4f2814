#pragma once

// The one path through which the running application writes its
// configuration. Every save of the store runs on one serial queue, so writes
// never overlap; bursts of background saves are coalesced: at most one write
// is in flight and at most one more waits, the newest.
//
// Confined to the main executor: every call, and every completion, happens
// there. The main executor must outlive the writer and its queued writes.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/uuid.h"
#include "config/admin_config.h"
#include "config/admin_config_store.h"
#include "platform/executor.h"
#include "platform/serial_queue.h"

namespace rudodivo {

class AdminConfigWriter {
public:
    static constexpr std::string_view queueLabel = "app.korvel.rudodivo.config-writer";

    // Receives null after a successful write, else the error of the save.
    using Completion = std::function<void(std::exception_ptr error)>;

    AdminConfigWriter(AdminConfigStore store, MainExecutor& main);
    // Writes already queued still run to their end (waiting for them a
    // bounded time); their completions are not called.
    ~AdminConfigWriter();

    AdminConfigWriter(const AdminConfigWriter&) = delete;
    AdminConfigWriter& operator=(const AdminConfigWriter&) = delete;

    // Returns at once. `completion` runs at most once, on the main executor,
    // after this request's write; never for a request that was replaced
    // while waiting or whose write was overtaken by saveNow/saveAndWait.
    void saveInBackground(AdminConfig config, Completion completion);

    // Drops a waiting request, then writes on the writer queue behind the
    // writes already queued, blocking the caller until it has run. Throws
    // the error of the save.
    void saveNow(const AdminConfig& config);

    // As saveNow, without blocking: `completion` runs exactly once, on the
    // main executor, after the write (even when the writer is gone by then).
    void saveAndWait(AdminConfig config, Completion completion);

private:
    struct Request {
        AdminConfig config;
        Completion completion;
    };

    void startNextIfNeeded();
    void finishBackgroundWrite(const Uuid& token, std::exception_ptr error, Completion& completion);

    MainExecutor& main_;
    std::shared_ptr<const AdminConfigStore> store_;
    std::optional<Uuid> active_;
    std::optional<Request> pending_;
    // Queued jobs reach the writer only through this, and only on the main
    // executor, where the writer also dies.
    std::shared_ptr<AdminConfigWriter*> self_;
    // Last: destroyed first, letting the queued writes finish.
    SerialQueue queue_;
};

}  // namespace rudodivo
