#include "platform/named_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace rudodivo {

namespace {

thread_local std::string tThreadLabel;

// Nice values standing in for the quality-of-service classes.
constexpr int niceUserInteractive = -10;
constexpr int niceUserInitiated = 0;
constexpr int niceDefault = 2;
constexpr int niceUtility = 5;
constexpr int niceBackground = 10;

int niceValue(ThreadQoS qos)
{
    switch (qos) {
    case ThreadQoS::userInteractive:
        return niceUserInteractive;
    case ThreadQoS::userInitiated:
        return niceUserInitiated;
    case ThreadQoS::default_:
        return niceDefault;
    case ThreadQoS::utility:
        return niceUtility;
    case ThreadQoS::background:
        return niceBackground;
    }
    return niceUserInitiated;
}

bool isUtf8Continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string osThreadName(std::string_view label)
{
    if (label.size() <= osThreadNameMaxBytes) {
        return std::string(label);
    }
    std::size_t cut = osThreadNameMaxBytes;
    while (cut > 0 && isUtf8Continuation(static_cast<unsigned char>(label[cut]))) {
        --cut;
    }
    return std::string(label.substr(0, cut));
}

void setCurrentThreadName(std::string_view label)
{
    tThreadLabel.assign(label);
    const std::string osName = osThreadName(label);
    // Best effort: a name the kernel refuses leaves the old one in place.
    (void)pthread_setname_np(pthread_self(), osName.c_str());
}

const std::string& currentThreadLabel()
{
    return tThreadLabel;
}

namespace {

// Who the priority calls address: on Linux a nice value belongs to a thread,
// and PRIO_PROCESS with 0 is the calling thread itself, which spares a
// gettid call each time (and stays right in a forked child).
constexpr id_t callingThread = 0;

// The calling thread's nice value as this file last set or read it; none
// until then, or after a call that failed. The engine changes its threads'
// nice values only here, so a scoped class need not ask the kernel for the
// value it returns to on every use.
thread_local std::optional<int> tKnownNice;

// The calling thread's nice value, asked of the kernel only when unknown;
// none when the kernel cannot tell.
std::optional<int> currentNice()
{
    if (!tKnownNice) {
        errno = 0;
        const int present = ::getpriority(PRIO_PROCESS, callingThread);
        if (present == -1 && errno != 0) {
            return std::nullopt;
        }
        tKnownNice = present;
    }
    return tKnownNice;
}

// Sets the calling thread's nice value; false when the kernel refused.
bool setNice(int nice)
{
    const bool set = ::setpriority(PRIO_PROCESS, callingThread, nice) == 0;
    if (set) {
        tKnownNice = nice;
    } else {
        tKnownNice.reset();
    }
    return set;
}

// Whether the calling thread may set its nice value to `nice` when that is
// below (more urgent than) its present one.
bool mayLowerNiceTo(int nice)
{
    // The process never changes its user, so the answer is asked once.
    static const bool isRoot = ::geteuid() == 0;
    if (isRoot) {
        return true;
    }
    // RLIMIT_NICE allows nice values down to 20 - limit.
    rlimit limit{};
    return ::getrlimit(RLIMIT_NICE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= nice);
}

}  // namespace

void setCurrentThreadQoS(ThreadQoS qos)
{
    // Best effort: raising priority needs CAP_SYS_NICE or RLIMIT_NICE.
    (void)setNice(niceValue(qos));
}

ScopedThreadQoS::ScopedThreadQoS(ThreadQoS qos)
{
    const std::optional<int> known = currentNice();
    if (!known) {
        return;
    }
    const int present = *known;
    previousNice_ = present;
    const int wanted = niceValue(qos);
    if (wanted == present) {
        applied_ = true;
        return;
    }
    if (wanted > present && !mayLowerNiceTo(present)) {
        return;
    }
    applied_ = setNice(wanted);
    changed_ = applied_;
}

ScopedThreadQoS::~ScopedThreadQoS()
{
    if (changed_) {
        (void)setNice(previousNice_);
    }
}

struct NamedThread::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

NamedThread::NamedThread(std::string label, std::function<void()> body, ThreadQoS qos)
    : label_(std::move(label)), state_(std::make_shared<State>())
{
    // The thread holds its own references: it never reads this object.
    thread_ = std::thread([state = state_, label = label_, qos, body = std::move(body)]() mutable {
        setCurrentThreadName(label);
        setCurrentThreadQoS(qos);
        body();
        // Release what the body captured before reporting the end, so a
        // joiner sees its resources gone.
        body = nullptr;
        std::lock_guard<std::mutex> guard(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
}

NamedThread::~NamedThread()
{
    if (!thread_.joinable()) {
        return;
    }
    if (finished() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : label_(std::move(other.label_)), state_(std::move(other.state_)), thread_(std::move(other.thread_))
{
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept
{
    if (this != &other) {
        if (thread_.joinable()) {
            thread_.detach();
        }
        label_ = std::move(other.label_);
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

bool NamedThread::joinable() const
{
    return thread_.joinable();
}

bool NamedThread::finished() const
{
    if (!state_) {
        return false;
    }
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->finished;
}

void NamedThread::join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool NamedThread::joinFor(std::chrono::nanoseconds timeout)
{
    if (!thread_.joinable()) {
        return finished();
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->done.wait_for(lock, timeout, [this] { return state_->finished; })) {
            return false;
        }
    }
    // The body has returned; only the thread's last few instructions remain.
    thread_.join();
    return true;
}

void NamedThread::detach()
{
    if (thread_.joinable()) {
        thread_.detach();
    }
}

std::thread::id NamedThread::id() const
{
    return thread_.get_id();
}

}  // namespace rudodivo
