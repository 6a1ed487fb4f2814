/*
 * Ties two system-wide requests to two file descriptors: acquire() opens them, and release() or
 * the destructor ends the requests by closing them. takeInhibitor() gets its descriptor through a
 * D-Bus call to logind, openLatencyRequest() by writing to a device file. Each reports failure as
 * -1, which the guard stores as "not held" while still becoming active.
 */
#include "platform/power_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <systemd/sd-bus.h>

#include "platform/log.h"

namespace rudodivo {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
constexpr const char* cpuLatencyDevice = "/dev/cpu_dma_latency";

// Owns all that one bus call allocates. The handles start as null, which the unref functions
// accept, so cleanup works from whichever step failed.
struct BusCall {
    sd_bus* bus = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;

    ~BusCall()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
    }
};

std::string errnoText(int negativeErrno)
{
    // sd-bus returns errors as negative errno values, hence the sign change.
    return std::strerror(-negativeErrno);
}

// Opens the PM QoS request; the request lasts while the file stays open.
int openLatencyRequest()
{
    const int fd = open(cpuLatencyDevice, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int32_t microseconds = PowerGuard::latencyCriticalWakeMicroseconds;
    // The device takes the value as a binary 32-bit integer, so a partial write counts as failure.
    if (write(fd, &microseconds, sizeof microseconds) != static_cast<ssize_t>(sizeof microseconds)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PowerGuard::~PowerGuard()
{
    release();
}

int PowerGuard::takeInhibitor(const std::string& why)
{
    BusCall call;
    std::string failure;
    int result = sd_bus_open_system(&call.bus);
    if (result < 0) {
        failure = "no system bus (" + errnoText(result) + ")";
    }
    if (failure.empty()) {
        result =
            sd_bus_message_new_method_call(call.bus, &call.call, logindService, logindPath, logindManager, "Inhibit");
        if (result >= 0) {
            // The arguments go in the order what, who, why, mode. The string views are turned into
            // strings because the call needs terminated text; the temporaries last until it has
            // returned.
            result = sd_bus_message_append(call.call, "ssss", std::string(inhibitorWhat).c_str(),
                                           std::string(inhibitorWho).c_str(), why.c_str(),
                                           std::string(inhibitorMode).c_str());
        }
        if (result >= 0) {
            result = sd_bus_call(call.bus, call.call, inhibitCallTimeoutMicroseconds, &call.error, &call.reply);
        }
        if (result < 0) {
            // The error text sent over the bus is preferred to the errno text because it is more
            // specific.
            failure =
                "logind inhibit call failed (" +
                std::string(sd_bus_error_is_set(&call.error) && call.error.message != nullptr ? call.error.message
                                                                                              : errnoText(result)) +
                ")";
        }
    }
    int fd = -1;
    if (failure.empty()) {
        int replyFD = -1;
        result = sd_bus_message_read(call.reply, "h", &replyFD);
        // The descriptor belongs to the reply: keep a copy of our own.
        if (result >= 0) {
            // The copy gets the lowest free number from 3 up, clear of the standard streams, and
            // closes on exec so that a started program cannot prolong the inhibitor.
            fd = fcntl(replyFD, F_DUPFD_CLOEXEC, 3);
        }
        if (fd < 0) {
            failure = "logind inhibit reply unusable";
        }
    }
    // The flag is not cleared by release(), so a guard acquired again and again reports the
    // failure once.
    if (!failure.empty() && !reportedNoInhibitor_) {
        reportedNoInhibitor_ = true;
        logLine(LogLevel::notice, "audio",
                "power guard: " + failure + "; idle and sleep stay uninhibited while the engine runs");
    }
    return fd;
}

void PowerGuard::acquire(std::string_view reason)
{
    if (isActive_) {
        return;
    }
    inhibitorFD_ = takeInhibitor(std::string(inhibitorReasonPrefix) + std::string(reason));
    latencyFD_ = openLatencyRequest();
    // Set even when both requests failed: another acquire() does not try again until release() has
    // been called.
    isActive_ = true;
}

void PowerGuard::release()
{
    if (!isActive_) {
        return;
    }
    if (inhibitorFD_ >= 0) {
        close(inhibitorFD_);
        // Back to -1, so that holdsSystemSleepAssertion() turns false and a number the system has
        // reused is not closed later.
        inhibitorFD_ = -1;
    }
    if (latencyFD_ >= 0) {
        close(latencyFD_);
        latencyFD_ = -1;
    }
    isActive_ = false;
}

}  // namespace rudodivo
