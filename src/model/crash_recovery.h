#pragma once

// Keeps the crash watchdog's autostart entry registered while the server is
// meant to run, and takes it away before a quit that the user chose: the
// watchdog cannot tell a crash from a quit, so the only thing that keeps it
// from relaunching a server the user quit is that the server unregisters it
// (and waits for it to end) first.
//
// The registered watchdog's fingerprint is kept in the user defaults under
// "crashRecovery.registeredHelperFingerprint", so a launch after a crash
// leaves a registration of the same watchdog alone, and a launch of a new
// build registers its own watchdog anew.
//
// Main thread: every call and every completion runs on the main executor;
// the operations give it up only while waiting for an unregistration. At most
// one unregistration runs; later callers share its outcome. Made once by the
// application; completions still queued when it goes are dropped.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/login_item_service.h"
#include "model/user_defaults.h"
#include "platform/cancellable_task.h"
#include "platform/executor.h"

namespace rudodivo {

struct CrashRecoveryServices {
    MainExecutor* main = nullptr;
    LoginItemService* loginItem = nullptr;   // outlives the object
    const UserDefaults* defaults = nullptr;  // outlives the object
    std::filesystem::path watchdogExecutable;
    std::string buildVersion;  // stands in for the digest when the watchdog cannot be read
    // An unregistration the service has not finished after this long fails
    // with unregisterTimedOut, so a hung service ends a quit in its failure
    // path instead of never.
    std::chrono::milliseconds unregisterTimeout{10000};
};

class CrashRecovery {
public:
    static constexpr const char* fingerprintKey = "crashRecovery.registeredHelperFingerprint";

    // `registered` is true when this call registered the item; `error` is set
    // when the service failed (then `registered` is false).
    using ArmCompletion = std::function<void(bool registered, std::exception_ptr error)>;
    using Completion = std::function<void(std::exception_ptr error)>;

    explicit CrashRecovery(CrashRecoveryServices services);
    ~CrashRecovery();

    CrashRecovery(const CrashRecovery&) = delete;
    CrashRecovery& operator=(const CrashRecovery&) = delete;

    // Registers the watchdog when it is not registered, or registered with
    // another fingerprint; leaves one the user switched off alone. `caller`,
    // when set and cancelled meanwhile, makes the arm give up (false).
    void armIfNeeded(ArmCompletion completion, CancellableTask caller = CancellableTask());

    // Unregisters the watchdog (joining an unregistration in progress) and
    // removes the stored fingerprint; the error of the unregistration
    // otherwise, and the fingerprint stays.
    void disarmForIntentionalTermination(Completion completion);

    // "2:" and the SHA-256 of the watchdog executable in lower-case hex, or
    // "2:build:<build version>" ("2:build:unknown") when it cannot be read.
    std::string helperFingerprint() const;

    bool isDisarming() const { return isDisarming_; }
    std::uint64_t terminationRevision() const { return terminationRevision_; }

private:
    void unregisterAndWait(Completion completion);
    void finishUnregistration(std::uint64_t serial, std::exception_ptr error);
    void registerAndStore(const std::string& fingerprint, const ArmCompletion& completion);
    void rearmAfterUnregistration(std::uint64_t revision, CancellableTask caller, std::string fingerprint,
                                  std::exception_ptr error, const ArmCompletion& completion);

    CrashRecoveryServices services_;
    MainExecutor& main_;
    bool isDisarming_ = false;
    std::uint64_t terminationRevision_ = 0;
    // The waiters of the unregistration in progress; none when none runs.
    std::optional<std::vector<Completion>> unregisterWaiters_;
    std::uint64_t unregisterSerial_ = 0;
    std::shared_ptr<CrashRecovery*> lifetime_;
};

// The unregistration did not finish within the time-out.
class UnregisterTimedOut final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace rudodivo
