#include "inbound/playout_stream_pool.h"

#include <algorithm>

namespace rudodivo {

// One stream and its link in the list of returned ones.
struct PlayoutStreamPool::Node {
    std::optional<EnginePlayoutStream> stream;
    Node* next = nullptr;
};

// The returned streams, newest first, pushed by any thread and taken whole
// by the keeper (one taker: no node is ever seen twice). Once the pool is
// gone the head is `closed`, and a stream let go is freed where it is.
struct PlayoutStreamPool::Returns {
    static inline Node closedMark{};
    static constexpr Node* closed = &closedMark;
    std::atomic<Node*> head{nullptr};
};

// The deleter of a handed-out stream: gives its node back.
class PlayoutStreamPool::Return {
public:
    Return(std::shared_ptr<Returns> returns, Node* node) : returns_(std::move(returns)), node_(node) {}

    void operator()(EnginePlayoutStream*) const
    {
        Node* head = returns_->head.load(std::memory_order_relaxed);
        do {
            if (head == Returns::closed) {
                delete node_;
                return;
            }
            node_->next = head;
        } while (
            !returns_->head.compare_exchange_weak(head, node_, std::memory_order_release, std::memory_order_relaxed));
    }

private:
    std::shared_ptr<Returns> returns_;
    Node* node_;
};

PlayoutStreamPool::PlayoutStreamPool(std::size_t readyTarget)
    : readyTarget_(std::min(readyTarget, maxReadyStreams)), returns_(std::make_shared<Returns>())
{
}

PlayoutStreamPool::~PlayoutStreamPool()
{
    stop();
    Node* returned = returns_->head.exchange(Returns::closed, std::memory_order_acquire);
    while (returned != nullptr) {
        Node* next = returned->next;
        delete returned;
        returned = next;
    }
    for (auto& slot : ready_)
        delete slot.exchange(nullptr, std::memory_order_acquire);
}

std::shared_ptr<EnginePlayoutStream> PlayoutStreamPool::take()
{
    for (std::size_t i = 0; i < readyTarget_; ++i) {
        if (ready_[i].load(std::memory_order_relaxed) == nullptr)
            continue;
        if (Node* node = ready_[i].exchange(nullptr, std::memory_order_acquire)) {
            takenReady_.fetch_add(1, std::memory_order_relaxed);
            demand_.release();
            return handOut(node);
        }
    }
    madeOnTake_.fetch_add(1, std::memory_order_relaxed);
    demand_.release();
    auto* node = new Node;
    node->stream.emplace();
    return handOut(node);
}

std::shared_ptr<EnginePlayoutStream> PlayoutStreamPool::handOut(Node* node)
{
    return std::shared_ptr<EnginePlayoutStream>(&*node->stream, Return(returns_, node));
}

bool PlayoutStreamPool::place(Node* node)
{
    for (std::size_t i = 0; i < readyTarget_; ++i) {
        Node* empty = nullptr;
        if (ready_[i].compare_exchange_strong(empty, node, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void PlayoutStreamPool::refill()
{
    Node* returned = returns_->head.exchange(nullptr, std::memory_order_acquire);
    while (returned != nullptr) {
        Node* next = returned->next;
        returned->next = nullptr;
        if (readyCount() < readyTarget_) {
            // Made anew where it was, on its own ring zeroed: nothing of
            // the last member is left, and no memory is given back and
            // faulted in again.
            ContinuousPlayoutBuffer::Samples ring = returned->stream->takeRingSamples();
            returned->stream.reset();
            returned->stream.emplace(EnginePlayoutStream::defaultTargetDepthFrames, std::move(ring));
            if (place(returned)) {
                remade_.fetch_add(1, std::memory_order_relaxed);
                returned = next;
                continue;
            }
        }
        delete returned;
        freed_.fetch_add(1, std::memory_order_relaxed);
        returned = next;
    }
    while (readyCount() < readyTarget_) {
        auto* node = new Node;
        node->stream.emplace();
        if (!place(node)) {
            delete node;
            return;
        }
    }
}

std::size_t PlayoutStreamPool::readyCount() const
{
    return static_cast<std::size_t>(std::count_if(ready_.begin(), ready_.begin() + readyTarget_, [](const auto& slot) {
        return slot.load(std::memory_order_relaxed) != nullptr;
    }));
}

PlayoutStreamPool::Counts PlayoutStreamPool::counts() const
{
    return {takenReady_.load(std::memory_order_relaxed), madeOnTake_.load(std::memory_order_relaxed),
            remade_.load(std::memory_order_relaxed), freed_.load(std::memory_order_relaxed)};
}

void PlayoutStreamPool::start(const std::string& label)
{
    keeper_ = NamedThread(
        label, [this] { keep(); }, ThreadQoS::utility);
}

void PlayoutStreamPool::stop()
{
    stopping_.store(true, std::memory_order_release);
    demand_.release();
    if (keeper_.joinable())
        keeper_.join();
}

void PlayoutStreamPool::keep()
{
    while (!stopping_.load(std::memory_order_acquire)) {
        refill();
        (void)demand_.try_acquire_for(returnsPollPeriod);
    }
}

}  // namespace rudodivo
