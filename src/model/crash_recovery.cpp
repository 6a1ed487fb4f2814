/*
 * Arms and disarms the crash watchdog's autostart entry, using a fingerprint of its executable to
 * tell whether the registered one is current. Arming registers at once, leaves a current entry
 * alone, or unregisters a stale one and then registers anew. Disarming raises a revision number,
 * so an arm still waiting for its unregistration gives up. Both share one waiter list, which is
 * settled by the service's answer or a timer, whichever reaches the main executor first.
 */
#include "model/crash_recovery.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace rudodivo {

namespace {

// The SHA-256 of a file in lower-case hex; none when it cannot be read whole.
std::optional<std::string> fileSHA256Hex(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, 64 * 1024> chunk{};
    while (in) {
        in.read(chunk.data(), chunk.size());
        // The last read usually comes up short and fails the stream, yet its bytes still count, so
        // they are hashed before the loop tests the stream again.
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(in.gcount())) != 1) {
            return std::nullopt;
        }
    }
    // Stopping without end of file means a read error; a digest of part of the file would pass for
    // a different watchdog.
    if (!in.eof()) {
        return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::nullopt;
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Two hex digits and the terminating zero; a byte of 10 becomes "0a", so the width stays
        // fixed.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

// `services.main` must not be null, as it is dereferenced here. Later callbacks hold `lifetime_`
// weakly and find it expired once the object is gone.
CrashRecovery::CrashRecovery(CrashRecoveryServices services)
    : services_(std::move(services)), main_(*services_.main), lifetime_(std::make_shared<CrashRecovery*>(this))
{
}

CrashRecovery::~CrashRecovery() = default;

std::string CrashRecovery::helperFingerprint() const
{
    if (const std::optional<std::string> digest = fileSHA256Hex(services_.watchdogExecutable)) {
        return "2:" + *digest;
    }
    return "2:build:" + (services_.buildVersion.empty() ? std::string("unknown") : services_.buildVersion);
}

void CrashRecovery::armIfNeeded(ArmCompletion completion, CancellableTask caller)
{
    if (caller.isCancelled() || isDisarming_) {
        completion(false, nullptr);
        return;
    }
    // Taken before any waiting, so that a disarm that begins meanwhile shows up as a different
    // number.
    const std::uint64_t revision = terminationRevision_;
    std::string fingerprint = helperFingerprint();
    switch (services_.loginItem->status()) {
    case AutostartStatus::notRegistered:
        registerAndStore(fingerprint, completion);
        return;
    case AutostartStatus::disabledByUser:
        completion(false, nullptr);
        return;
    case AutostartStatus::enabled:
        break;
    }
    if (services_.defaults->string(fingerprintKey) == fingerprint) {
        // The session started it at login, or it survived the crash that ended
        // the last run; one that was ended from outside is started again.
        services_.loginItem->keepRunning();
        completion(false, nullptr);
        return;
    }
    unregisterAndWait([this, revision, caller, fingerprint = std::move(fingerprint),
                       completion = std::move(completion)](std::exception_ptr error) {
        rearmAfterUnregistration(revision, caller, fingerprint, error, completion);
    });
}

void CrashRecovery::rearmAfterUnregistration(std::uint64_t revision, CancellableTask caller, std::string fingerprint,
                                             std::exception_ptr error, const ArmCompletion& completion)
{
    // If an arm starts at revision 0 and a quit raises it to 1 during the wait, registering now
    // would bring back the watchdog the quit is removing. This is tested before the error, so an
    // overtaken arm reports plain false even when the unregistration failed.
    const bool overtaken = terminationRevision_ != revision || caller.isCancelled();
    if (overtaken) {
        completion(false, nullptr);
        return;
    }
    if (error) {
        completion(false, error);
        return;
    }
    registerAndStore(fingerprint, completion);
}

void CrashRecovery::registerAndStore(const std::string& fingerprint, const ArmCompletion& completion)
{
    try {
        services_.loginItem->registerItem();
    } catch (...) {
        completion(false, std::current_exception());
        return;
    }
    // Stored only after registration succeeded, so the defaults do not name a watchdog that the
    // service refused.
    services_.defaults->set(fingerprintKey, fingerprint);
    completion(true, nullptr);
}

void CrashRecovery::disarmForIntentionalTermination(Completion completion)
{
    ++terminationRevision_;
    isDisarming_ = true;
    // A process can still be running though its entry is not enabled, and an unregistration may
    // already be under way; either one has to be waited for.
    const bool nothingToStop = !unregisterWaiters_ && services_.loginItem->status() != AutostartStatus::enabled &&
                               !services_.loginItem->isRunning();
    if (nothingToStop) {
        services_.defaults->remove(fingerprintKey);
        isDisarming_ = false;
        completion(nullptr);
        return;
    }
    unregisterAndWait([this, completion = std::move(completion)](std::exception_ptr error) {
        if (!error) {
            services_.defaults->remove(fingerprintKey);
        }
        // Cleared on failure too, and before the completion runs, so that the completion may arm
        // again.
        isDisarming_ = false;
        completion(error);
    });
}

void CrashRecovery::unregisterAndWait(Completion completion)
{
    if (unregisterWaiters_) {
        unregisterWaiters_->push_back(std::move(completion));
        return;
    }
    // The list is filled before the service is called; its presence is what marks an
    // unregistration as running and makes later callers join it.
    unregisterWaiters_.emplace().push_back(std::move(completion));
    const std::uint64_t serial = ++unregisterSerial_;
    const std::weak_ptr<CrashRecovery*> alive = lifetime_;
    // Whole seconds are shown, rounded down: 10000 ms reads "10 s" and 1500 ms would read "1 s".
    main_.asyncAfter(services_.unregisterTimeout, [alive, serial, timeout = services_.unregisterTimeout] {
        if (const auto self = alive.lock()) {
            (*self)->finishUnregistration(
                serial, std::make_exception_ptr(UnregisterTimedOut(
                            "The crash watchdog's autostart entry did not finish unregistering within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s")));
        }
    });
    services_.loginItem->unregister([alive, serial, &main = main_](std::exception_ptr error) {
        // The answer moves to the main executor before the object is looked up, so the lookup and
        // the waiters run where the object's other calls do.
        main.async([alive, serial, error] {
            if (const auto self = alive.lock()) {
                (*self)->finishUnregistration(serial, error);
            }
        });
    });
}

void CrashRecovery::finishUnregistration(std::uint64_t serial, std::exception_ptr error)
{
    // A late answer of an unregistration that already timed out is dropped.
    if (serial != unregisterSerial_ || !unregisterWaiters_) {
        return;
    }
    // Emptied before the waiters run: one that starts another unregistration then opens a fresh
    // list instead of growing the one being walked. It also makes the timer of a finished
    // unregistration find nothing to do.
    std::vector<Completion> waiters = std::move(*unregisterWaiters_);
    unregisterWaiters_.reset();
    for (Completion& waiter : waiters) {
        waiter(error);
    }
}

}  // namespace rudodivo
