#pragma once

// The way back to the main thread for work the model runs elsewhere (port
// check, offline wake, listener rebuild): a result is posted to the main
// executor only while the model lives. The model closes the hand-off when it
// is destroyed, so a late result never reaches an executor that may be gone
// with it (a test's ManualExecutor).
//
// Threads: post() from any thread; close() on the main thread. Shared
// between the model and its running jobs.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/executor.h"

namespace rudodivo {

class MainHandOff final {
public:
    explicit MainHandOff(MainExecutor& main) : main_(&main) {}

    // Queues `work` on the main executor; nothing once closed.
    void post(std::function<void()> work)
    {
        std::lock_guard guard(mutex_);
        if (main_ != nullptr) {
            main_->async(std::move(work));
        }
    }

    // Drops every later post. Returns once a post under way has queued its work.
    void close()
    {
        std::lock_guard guard(mutex_);
        main_ = nullptr;
    }

private:
    std::mutex mutex_;
    MainExecutor* main_;  // (mutex_)
};

// Owns the model's hand-off and closes it when the model goes.
class MainHandOffOwner final {
public:
    explicit MainHandOffOwner(MainExecutor& main) : handOff_(std::make_shared<MainHandOff>(main)) {}
    ~MainHandOffOwner() { handOff_->close(); }
    MainHandOffOwner(const MainHandOffOwner&) = delete;
    MainHandOffOwner& operator=(const MainHandOffOwner&) = delete;

    std::shared_ptr<MainHandOff> shared() const { return handOff_; }

private:
    std::shared_ptr<MainHandOff> handOff_;
};

}  // namespace rudodivo
