#include "inbound/flush_wait_flag.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rudodivo {
namespace {

// The board's bytes, in blocks that are never moved or freed, so that every
// byte keeps its address; a byte given back is handed out again before a
// new one, so the live flags stay packed at the front.
class FlushWaitCells {
public:
    static FlushWaitCells& shared()
    {
        // Never destroyed: flags of sessions that outlive static destruction
        // still give their bytes back.
        static FlushWaitCells* const cells = new FlushWaitCells();
        return *cells;
    }

    std::atomic<std::uint8_t>* take()
    {
        std::lock_guard guard(lock_);
        if (free_.empty()) {
            if (taken_ % cellsPerBlock == 0) {
                blocks_.push_back(std::make_unique<std::atomic<std::uint8_t>[]>(cellsPerBlock));
            }
            std::atomic<std::uint8_t>* cell = &blocks_.back()[taken_ % cellsPerBlock];
            ++taken_;
            return cell;
        }
        std::atomic<std::uint8_t>* cell = free_.back();
        free_.pop_back();
        return cell;
    }

    void giveBack(std::atomic<std::uint8_t>* cell)
    {
        std::lock_guard guard(lock_);
        free_.push_back(cell);
    }

private:
    // 4 KiB a block: the flags of a thousand sessions in one.
    static constexpr std::size_t cellsPerBlock = 4096;

    std::mutex lock_;
    std::vector<std::unique_ptr<std::atomic<std::uint8_t>[]>> blocks_;  // (lock_)
    std::size_t taken_ = 0;                                             // (lock_) bytes ever handed out
    std::vector<std::atomic<std::uint8_t>*> free_;                      // (lock_)
};

}  // namespace

FlushWaitFlag::FlushWaitFlag() : cell_(FlushWaitCells::shared().take())
{
    cell_->store(0, std::memory_order_relaxed);
}

FlushWaitFlag::~FlushWaitFlag()
{
    FlushWaitCells::shared().giveBack(cell_);
}

}  // namespace rudodivo
