/*
 * Exercises PowerGuard through acquire(), release() and its destructor, in three settings: no
 * reachable system bus, a bus without logind, and a bus where a fake logind answers. The setting
 * is chosen through DBUS_SYSTEM_BUS_ADDRESS, which has to be in place before the guard is
 * acquired. The fake runs a private dbus-daemon and serves Inhibit on its own thread; a test
 * learns whether the guard still holds its inhibitor by watching a pipe for hang-up. Log output is
 * captured as well, because a failure may be reported just once. Tests skip themselves where the
 * daemon or the latency device cannot be used.
 */
#include "platform/power_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "support/eventually.h"
#include "support/scoped_environment.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawnp so the daemon
// inherits this process's environment.
extern char** environ;

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using mixtest::ScopedEnvironment;

// Collects log messages while it lives. The sink captures `this`, so the destructor removes it
// before the members go away. Tests declare the capture before the guard, so messages logged while
// the guard is being destroyed still have somewhere to go.
class CapturedLog {
public:
    CapturedLog()
    {
        setLogSinkForTesting([this](const LogRecord& record) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(record.message);
        });
    }
    ~CapturedLog() { setLogSinkForTesting(nullptr); }

    // Returns a copy made under the lock, so the caller can walk it while further records arrive.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(PowerGuardTest, WithoutASystemBusItSaysSoOnceAndStaysActive)
{
    // Nothing exists at this path, so connecting fails whatever bus the host itself runs.
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rudodivo-test/bus");
    CapturedLog log;
    PowerGuard guard;
    guard.acquire("rudodivo sessions");
    // Active means acquired and not yet released; it does not promise that sleep is really
    // inhibited, as the next check shows.
    EXPECT_TRUE(guard.isActive());
    EXPECT_FALSE(guard.holdsSystemSleepAssertion());
    guard.release();
    EXPECT_FALSE(guard.isActive());
    // A second failing attempt on the same guard: the log must still hold one line afterwards, not
    // two.
    guard.acquire("rudodivo sessions");
    EXPECT_TRUE(guard.isActive());
    guard.release();

    const auto lines = log.lines();
    // An ASSERT, because lines[0] is read next and an empty vector would make that undefined.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("power guard: no system bus"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("idle and sleep stay uninhibited"), std::string::npos) << lines[0];
}

TEST(PowerGuardTest, AcquireAndReleaseAreIdempotent)
{
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rudodivo-test/bus");
    CapturedLog log;
    PowerGuard guard;
    EXPECT_FALSE(guard.isActive());
    // Releasing a guard that was never acquired has to be a no-op.
    guard.release();
    EXPECT_FALSE(guard.isActive());
    guard.acquire("a");
    // Whether the request succeeds depends on the machine, so the test compares the value with
    // itself across the second acquire instead of expecting true or false.
    const bool latency = guard.holdsLatencyRequest();
    guard.acquire("b");
    EXPECT_TRUE(guard.isActive());
    EXPECT_EQ(guard.holdsLatencyRequest(), latency);
    // Acquires are not counted: one release undoes both, and the second release changes nothing.
    guard.release();
    guard.release();
    EXPECT_FALSE(guard.isActive());
    EXPECT_FALSE(guard.holdsLatencyRequest());
}

TEST(PowerGuardTest, HoldsTheProcessorWakeLatencyWhereThatIsAllowed)
{
    if (access("/dev/cpu_dma_latency", W_OK) != 0) {
        GTEST_SKIP() << "/dev/cpu_dma_latency is not writable here";
    }
    // With no bus to reach, only the latency request is in play here.
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rudodivo-test/bus");
    CapturedLog log;
    {
        PowerGuard guard;
        guard.acquire("rudodivo sessions");
        EXPECT_TRUE(guard.holdsLatencyRequest());
        // The kernel takes and returns the latency target as a raw 32-bit integer. Reading gives
        // the value in force for the whole system, so another process may have pushed it lower;
        // hence "at most" and not "equal".
        int32_t current = -1;
        std::ifstream device("/dev/cpu_dma_latency", std::ios::binary);
        device.read(reinterpret_cast<char*>(&current), sizeof current);
        EXPECT_LE(current, PowerGuard::latencyCriticalWakeMicroseconds);
    }  // the destructor releases
}

// A private message bus with a stand-in for logind's Inhibit: it hands out
// the write end of a pipe and keeps the read end, which reaches end of file
// once every copy of the inhibitor descriptor is closed.
class FakeLogind {
public:
    // Without `registerLogind` the bus runs but nothing answers for logind.
    explicit FakeLogind(bool registerLogind = true) : registerLogind_(registerLogind)
    {
        // mkdtemp replaces the X's in place, so this must be a writable array. If this or a later
        // setup step fails, serving_ stays false and the tests skip on ready().
        char pattern[] = "/tmp/rudodivo-bus-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        directory_ = pattern;
        const std::string config = directory_ + "/bus.conf";
        // The temporary stream is flushed and closed at the end of this statement, so the daemon
        // started below reads a complete file.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << directory_
            << "/bus</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // Both ends are close-on-exec. The dup2 action gives the child a copy as its standard
        // output without that flag, so that copy is the only end the daemon keeps.
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string configArgument = "--config-file=" + config;
        // posix_spawnp wants non-const pointers, hence the casts. configArgument is a named
        // variable because argv points into it until the spawn is done.
        std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                                const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
        const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With our own write end closed, a daemon that exits early gives end of file below instead
        // of a wait for the timeout.
        close(out[1]);
        if (spawned != 0) {
            // The pid is unspecified after a failed spawn; zero tells the destructor that there is
            // no child to signal or reap.
            daemon_ = 0;
            close(out[0]);
            return;
        }
        // The daemon prints its address once it listens.
        std::string line;
        char c = 0;
        pollfd ready{out[0], POLLIN, 0};
        // Reads byte by byte up to the newline. The 5 s limit applies to each byte, not the whole
        // line; a timeout, an error or end of file also ends the loop.
        while (poll(&ready, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out[0]);
        // Set before the thread starts and not changed afterwards, so serve() and address() read
        // it without the mutex.
        address_ = line;
        if (!address_.empty()) {
            server_ = std::thread([this] { serve(); });
            // The result is not needed: a server that is not up within a second shows as ready()
            // being false.
            testing::eventually([this] { return serving_.load(); }, std::chrono::seconds(1));
        }
    }

    ~FakeLogind()
    {
        // The order matters: the server thread ends while the daemon is still up, and only then is
        // the daemon stopped and reaped. An idle thread notices the flag when its 50 ms wait runs
        // out.
        stop_.store(true);
        if (server_.joinable()) {
            server_.join();
        }
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        // No lock is needed, since the one thread that adds to this list has been joined.
        for (const int fd : heldReadEnds_) {
            close(fd);
        }
        // rmdir removes only an empty directory, so the configuration and the socket go first.
        if (!directory_.empty()) {
            std::remove((directory_ + "/bus.conf").c_str());
            std::remove((directory_ + "/bus").c_str());
            rmdir(directory_.c_str());
        }
    }

    bool ready() const { return serving_.load(); }
    const std::string& address() const { return address_; }

    std::vector<std::string> lastArguments()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return arguments_;
    }
    int inhibitCalls()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // One read end is stored for each Inhibit call that got its pipe, and none is removed
        // before destruction. The count is therefore the number of such calls, and an index keeps
        // naming the same inhibitor.
        return static_cast<int>(heldReadEnds_.size());
    }
    // Whether inhibitor number `index` is still held by someone.
    bool inhibitorHeld(int index)
    {
        int fd = -1;
        {
            // The lock covers only the lookup, so the poll below does not hold up onInhibit().
            // at() throws if no such call was made.
            std::lock_guard<std::mutex> guard(mutex_);
            fd = heldReadEnds_.at(static_cast<size_t>(index));
        }
        pollfd probe{fd, POLLIN, 0};
        // Nothing is ever written to the pipe, so a timeout means some write end is still open,
        // and a hang-up, which poll reports unasked, means the last one closed. A held inhibitor
        // costs the full 200 ms; one being dropped has that long to close.
        return poll(&probe, 1, 200) == 0;
    }

private:
    // sd-bus calls this on the server thread, from sd_bus_process(). It is static to fit the C
    // callback type, and `userdata` is the `this` that serve() registered.
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        // The four strings belong to the message; storing them in arguments_ below copies them, so
        // they outlast it.
        const int parsed = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
        if (parsed < 0) {
            return parsed;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return -errno;
        }
        {
            // Recorded before the reply is sent, so a test whose acquire() has returned already
            // sees this call in inhibitCalls() and lastArguments().
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->arguments_ = {what, who, why, mode};
            self->heldReadEnds_.push_back(ends[0]);
        }
        const int replied = sd_bus_reply_method_return(message, "h", ends[1]);
        // Appending an "h" duplicates the descriptor into the reply. Our own copy has to go, or
        // the read end would never report a hang-up and the inhibitor would look held for good.
        close(ends[1]);
        return replied;
    }

    void serve()
    {
        // Static because sd-bus keeps a pointer to the table and does not copy it.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        // Stops at the first step that fails. Bus-client mode and descriptor passing must be set
        // before sd_bus_start(). The object is added before the name is requested, so a caller
        // that finds the name also finds the method. Without registerLogind_ the object exists,
        // but nobody owns the name that clients call.
        bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_negotiate_fds(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                  sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           vtable, this) >= 0 &&
                  (!registerLogind_ || sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0);
        serving_.store(ok);
        while (ok && !stop_.load()) {
            // A positive result means something was handled and more may be waiting, so the loop
            // goes straight round again; zero means idle, and only then does it wait. The timeout
            // bounds how long a set stop_ goes unnoticed.
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                break;
            }
            if (processed == 0) {
                sd_bus_wait(bus, 50'000);
            }
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    bool registerLogind_ = true;
    std::string directory_;
    std::string address_;
    pid_t daemon_ = 0;
    std::thread server_;
    std::atomic<bool> serving_{false};
    std::atomic<bool> stop_{false};
    // Guards arguments_ and heldReadEnds_, which the server thread writes and the test thread
    // reads.
    std::mutex mutex_;
    std::vector<std::string> arguments_;
    std::vector<int> heldReadEnds_;
};

TEST(PowerGuardTest, HoldsALogindInhibitorUntilReleased)
{
    // Declared first, hence destroyed last: the bus outlives the guards that talk to it.
    FakeLogind logind;
    if (!logind.ready()) {
        GTEST_SKIP() << "could not run a private dbus-daemon";
    }
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    CapturedLog log;
    PowerGuard guard;
    guard.acquire("rudodivo sessions");
    EXPECT_TRUE(guard.isActive());
    ASSERT_TRUE(guard.holdsSystemSleepAssertion());
    ASSERT_EQ(logind.inhibitCalls(), 1);
    // The guard puts its own prefix before the reason passed to acquire(). "idle:sleep" asks for
    // two locks in a single call, and "block" forbids the action where "delay" would only postpone
    // it.
    EXPECT_EQ(logind.lastArguments(), (std::vector<std::string>{"idle:sleep", "Korvel Rudodivo Server",
                                                                "Korvel Rudodivo: rudodivo sessions", "block"}));
    EXPECT_TRUE(logind.inhibitorHeld(0));

    guard.acquire("again");  // already active: no second inhibitor
    EXPECT_EQ(logind.inhibitCalls(), 1);

    guard.release();
    EXPECT_FALSE(guard.holdsSystemSleepAssertion());
    EXPECT_FALSE(logind.inhibitorHeld(0));

    {
        PowerGuard scoped;
        scoped.acquire("rudodivo sessions");
        // The count covers both guards, so this second inhibitor has index 1.
        ASSERT_EQ(logind.inhibitCalls(), 2);
        EXPECT_TRUE(logind.inhibitorHeld(1));
    }
    EXPECT_FALSE(logind.inhibitorHeld(1));  // destroying an active guard releases
    // The working path logs nothing, so a line here would mean some step had failed.
    EXPECT_TRUE(log.lines().empty());
}

TEST(PowerGuardTest, ABusWithoutLogindIsReportedOnceToo)
{
    FakeLogind bus(false);
    if (!bus.ready()) {
        GTEST_SKIP() << "could not run a private dbus-daemon";
    }
    ScopedEnvironment address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    CapturedLog log;
    PowerGuard guard;
    guard.acquire("rudodivo sessions");
    EXPECT_TRUE(guard.isActive());
    // The bus can be reached, so the failure comes from the Inhibit call itself, yet the guard
    // still counts as active.
    EXPECT_FALSE(guard.holdsSystemSleepAssertion());
    guard.release();
    guard.acquire("rudodivo sessions");
    guard.release();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("power guard: logind inhibit call failed"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace rudodivo
