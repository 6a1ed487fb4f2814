#pragma once

// A connection as the request reader hands it on: it passes every operation
// to the accepted connection and tells the reader once when that connection
// ends (fails or is cancelled), also after a route installed its own
// termination handler, which still runs. So the reader forgets each
// connection when it ends instead of searching its list for ended ones.
//
// Threads: as ControlConnection; the end notice runs where the accepted
// connection's termination handler runs (the control queue).
// Ownership: holds the accepted connection; that connection's handler holds
// this one weakly.

#include <functional>
#include <memory>
#include <mutex>

#include "control/control_connection.h"

namespace rudodivo {

class ServedConnection final : public ControlConnection, public std::enable_shared_from_this<ServedConnection> {
public:
    // `onEnded` is called once, with this connection, when `accepted` ends;
    // also when this connection was released before: the weak reference
    // still tells it from any connection made since, which may live where
    // it lived.
    using EndNotice = std::function<void(const std::weak_ptr<ControlConnection>& ended)>;

    static std::shared_ptr<ServedConnection> create(std::shared_ptr<ControlConnection> accepted, EndNotice onEnded);

    ServedConnection(const ServedConnection&) = delete;
    ServedConnection& operator=(const ServedConnection&) = delete;

    const std::string& remoteHost() const override { return accepted_->remoteHost(); }
    bool isTerminated() const override { return accepted_->isTerminated(); }
    void start(std::shared_ptr<Executor> queue) override { accepted_->start(std::move(queue)); }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override
    {
        accepted_->receive(maximumLength, std::move(completion));
    }
    void send(Bytes bytes, SendCompletion completion) override
    {
        accepted_->send(std::move(bytes), std::move(completion));
    }
    void setTerminationHandler(std::function<void()> handler) override;
    void markAnswering() override { accepted_->markAnswering(); }
    void cancel() override { accepted_->cancel(); }
    void finish() override { accepted_->finish(); }

private:
    explicit ServedConnection(std::shared_ptr<ControlConnection> accepted) : accepted_(std::move(accepted)) {}
    void ended();

    const std::shared_ptr<ControlConnection> accepted_;
    std::mutex mutex_;
    std::function<void()> handler_;  // (mutex_) the route's
};

}  // namespace rudodivo
