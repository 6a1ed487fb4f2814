#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace rudodivo {

// How urgent a thread's work is. Applied best-effort through the thread's nice
// value; raising urgency above normal needs privileges and silently stays at
// normal without them.
enum class ThreadQoS {
    userInteractive,
    userInitiated,
    default_,  // between user-initiated and utility
    utility,
    background
};

// The longest OS thread name Linux keeps (16 bytes including the terminator).
inline constexpr std::size_t osThreadNameMaxBytes = 15;

// Names the calling thread: the full label is kept for log lines, the OS name
// (/proc/self/task/*/comm, debuggers, top) gets the first 15 bytes, cut at a
// UTF-8 character boundary.
void setCurrentThreadName(std::string_view label);

// The full label given to the calling thread, or "" when it has none.
const std::string& currentThreadLabel();

// Applies a quality of service to the calling thread (best-effort).
void setCurrentThreadQoS(ThreadQoS qos);

// Runs the calling thread at a quality of service for the object's life and
// then returns it to the nice value it had. Applied only when the thread is
// allowed to return: a less urgent class is taken only where the thread may
// lower its nice value again afterwards (root or an RLIMIT_NICE
// allowance); without that the thread stays as it was. Create and destroy on
// the same thread. The thread's nice value is remembered from the last
// change made through setCurrentThreadQoS or a scope, so a scope costs only
// its two changes; a value changed from outside the process in between is
// not seen and is replaced when a scope ends.
class ScopedThreadQoS {
public:
    explicit ScopedThreadQoS(ThreadQoS qos);
    ~ScopedThreadQoS();
    ScopedThreadQoS(const ScopedThreadQoS&) = delete;
    ScopedThreadQoS& operator=(const ScopedThreadQoS&) = delete;

    // Whether the thread now runs at the asked class.
    bool applied() const { return applied_; }

private:
    int previousNice_ = 0;
    bool applied_ = false;
    bool changed_ = false;  // only a changed nice value needs restoring
};

// The OS name a label becomes: at most 15 bytes, never a split UTF-8 character.
std::string osThreadName(std::string_view label);

// A thread that carries a label from its first instruction.
//
// Its bookkeeping is shared between the object and the running thread, so the
// thread may outlive the NamedThread: destroying an object whose thread has
// not been joined detaches the thread, which then finishes on its own without
// touching the destroyed object.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(std::string label, std::function<void()> body, ThreadQoS qos = ThreadQoS::userInitiated);
    ~NamedThread();

    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    const std::string& label() const { return label_; }

    // True while the object still owns a thread (not joined or detached).
    bool joinable() const;

    // True once the thread's body has returned.
    bool finished() const;

    // Waits for the thread to finish.
    void join();

    // Waits at most `timeout`. True: the thread has finished and is joined
    // (also when it was joined before).
    // False: it is still running (and still owned; joinFor may be called
    // again). Called from the thread itself it returns false at once.
    bool joinFor(std::chrono::nanoseconds timeout);

    // Lets the thread run on without an owner.
    void detach();

    std::thread::id id() const;

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace rudodivo
