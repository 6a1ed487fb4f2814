/*
 * Hands configuration saves from the main executor to a serial queue and carries each result back.
 * A background request waits in pending_ until active_ is empty; its job then takes a token, which
 * finishBackgroundWrite compares with active_ before starting the next request and reporting.
 * saveNow and saveAndWait empty both fields first, so a background write already queued still
 * reaches the disk but its token no longer matches.
 */
#include "config/admin_config_writer.h"

#include <cassert>
#include <string>
#include <utility>

namespace rudodivo {

AdminConfigWriter::AdminConfigWriter(AdminConfigStore store, MainExecutor& main)
    : main_(main),
      store_(std::make_shared<const AdminConfigStore>(std::move(store))),
      self_(std::make_shared<AdminConfigWriter*>(this)),
      queue_(std::string(queueLabel), ThreadQoS::utility)
{
}

AdminConfigWriter::~AdminConfigWriter() = default;

void AdminConfigWriter::saveInBackground(AdminConfig config, Completion completion)
{
    assert(main_.isCurrent());
    // A request still waiting is replaced without its completion.
    pending_.emplace(Request{std::move(config), std::move(completion)});
    startNextIfNeeded();
}

void AdminConfigWriter::startNextIfNeeded()
{
    if (active_ || !pending_) {
        return;
    }
    // Moving out of the optional leaves it engaged, so the reset below is what marks the waiting
    // place as free.
    Request request = std::move(*pending_);
    pending_.reset();
    const Uuid token = Uuid::random();
    active_ = token;
    // The job holds the store by shared pointer and the writer only weakly, because it can still
    // be running when the writer is gone.
    queue_.async([store = store_, &main = main_, weak = std::weak_ptr<AdminConfigWriter*>(self_), token,
                  request = std::move(request)]() mutable {
        std::exception_ptr error;
        try {
            store->save(request.config);
        } catch (...) {
            error = std::current_exception();
        }
        // The error moves on with the completion: the exception it holds is
        // then released on the main thread only, never here while the
        // completion reads it.
        main.async([weak, token, error = std::move(error), completion = std::move(request.completion)]() mutable {
            if (const auto self = weak.lock()) {
                (*self)->finishBackgroundWrite(token, error, completion);
            }
        });
    });
}

void AdminConfigWriter::finishBackgroundWrite(const Uuid& token, std::exception_ptr error, Completion& completion)
{
    if (active_ != token) {
        return;  // overtaken by saveNow or saveAndWait
    }
    active_.reset();
    // The next write starts before the completion runs, so a completion that saves again sees
    // active_ already set if a request was waiting, and its own request waits in turn.
    startNextIfNeeded();
    if (completion) {
        completion(error);
    }
}

void AdminConfigWriter::saveNow(const AdminConfig& config)
{
    assert(main_.isCurrent());
    // With A being written and B waiting, saving C drops B, lets A finish and then writes C, so C
    // is what stays on disk.
    pending_.reset();
    active_.reset();
    queue_.sync([this, &config] { store_->save(config); });
}

void AdminConfigWriter::saveAndWait(AdminConfig config, Completion completion)
{
    assert(main_.isCurrent());
    pending_.reset();
    active_.reset();
    // active_ stays empty here, so a later saveInBackground queues its write at once, and the
    // serial queue runs it after this one.
    queue_.async(
        [store = store_, &main = main_, config = std::move(config), completion = std::move(completion)]() mutable {
            std::exception_ptr error;
            try {
                store->save(config);
            } catch (...) {
                error = std::current_exception();
            }
            main.async([error, completion = std::move(completion)] {
                if (completion) {
                    completion(error);
                }
            });
        });
}

}  // namespace rudodivo
