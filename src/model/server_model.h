#pragma once

// The application's one controller between the admin window and the engine:
// it owns the live configuration and, while the engine runs, the media
// server and the control plane; it starts, retries and stops them, polls
// them once a second, and keeps the journal that tells the operator what
// happened. It links no Qt: the application gives it a main executor (Qt's
// event loop there, a ManualExecutor in tests) and its host services.
//
// Threads: confined to the main executor's thread. Every field, operation
// and observer runs there; engine callbacks hop there first and are dropped
// when they belong to an older engine (engineGeneration) or the model is
// gone.
// Ownership: made once by the application and never replaced; destroying
// it stops nothing (the application stops the engine before it quits).
// Times: delays and the poll on the main executor's clock; journal dates
// from the injected wall clock.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"
#include "accounts/wall_clock.h"
#include "base/uuid.h"
#include "config/admin_config.h"
#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "control/control_plane_server.h"
#include "deployment/deployment_settings.h"
#include "model/audio_edges.h"
#include "model/audio_topology_monitor.h"
#include "model/config_edits.h"
#include "model/diagnostics_report.h"
#include "model/file_choosers.h"
#include "model/interface_lock.h"
#include "model/locked_start.h"
#include "model/log_entry.h"
#include "model/log_entry_sink.h"
#include "model/login_item.h"
#include "model/main_hand_off.h"
#include "model/netlink_route_monitor.h"
#include "model/network_interface_scanner.h"
#include "model/observable.h"
#include "model/operator_dialogs.h"
#include "model/persistent_journal.h"
#include "model/process_usage.h"
#include "model/refusal_report.h"
#include "platform/cancellable_task.h"
#include "platform/executor.h"
#include "platform/repeating_timer.h"
#include "port_check/port_check_cancellation.h"
#include "port_check/port_check_settings.h"
#include "port_check/port_reachability_check.h"
#include "port_check/push_waker.h"
#include "server/udp_media_server.h"

namespace rudodivo {

// What the model is given by the application (or a test).
struct ServerModelServices {
    // The main thread's executor; must outlive the model.
    MainExecutor* main = nullptr;
    DeploymentSettings deployment;
    // Every journal entry goes to each, in order (the journal file first).
    std::vector<LogEntrySink*> logSinks;
    WallClock wallClock = systemWallClockNow;
    std::function<std::vector<NetworkInterfaceInfo>()> scanInterfaces = [] {
        return NetworkInterfaceScanner::scanIPv4Interfaces();
    };
    std::function<std::optional<std::string>()> hostName;  // localHostName() when empty
    // The configuration on disk and its one writer; both outlive the model.
    // With a store the model begins loading when it is made; without one
    // (tests of the engine) the configuration comes from adoptLoadedConfig().
    const AdminConfigStore* configStore = nullptr;
    AdminConfigWriter* configWriter = nullptr;
    // The index of a network interface by name, 0 when there is none
    // (if_nametoindex when empty).
    std::function<unsigned(const std::string&)> interfaceIndex;
    ProcessUsageSource processUsage;  // readProcessUsage() when empty
    // Adjusts the engine's options before it is built (tests: a clock, no
    // real-time tick).
    std::function<void(UDPMediaServerOptions&)> adjustEngineOptions;

    // --- Export, restore, diagnostics and quitting --------------------------------
    // The window's file choosers (outlive the model); none when headless:
    // export, import and the diagnostics export then do nothing.
    FileChoosers* fileChoosers = nullptr;
    // The window's dialogs (outlive the model); none when headless: a restore
    // cannot be confirmed then, and failures reach the journal only.
    OperatorDialogs* dialogs = nullptr;
    // The journal file, read back into the diagnostics; none: the in-memory
    // entries stand in.
    PersistentJournal* journal = nullptr;
    // The application's version and build for the diagnostics ("?": unknown).
    std::string shortVersion = "?";
    std::string buildVersion = "?";
    // --- End of export, restore, diagnostics and quitting -------------------------

    // --- Update path and launch ------------------------------------------------
    // The short audible refusal of an edit while the interface is locked;
    // nothing when empty.
    std::function<void()> beep;
    // The application's own start-at-login registration; none: the switch
    // is only saved. Outlives the model.
    LoginItem* loginItem = nullptr;
    // Whether a launch starts locked, and with which PIN.
    LockedStartSettings lockedStart;
    // Brings the first visible main window to the front and gives it the
    // keyboard; nothing when empty (headless).
    std::function<void()> raiseMainWindow;
    // What start-up follows to raise networkEpoch and coreAudioEpoch; the
    // network monitor is left out when false (tests).
    bool followsNetworkChanges = true;
    std::optional<AudioTopologyMonitor::Sources> audioTopologySources = AudioTopologyMonitor::Sources{};
    // --- End of update path and launch ------------------------------------------
    // Device catalog, capture and output objects, where devices open.
    AudioDeviceServices audio;
    // --- Engine events, test tones, kick, port check, listener recovery ------
    // Where blocking work runs (port check, offline wake, listener rebuild);
    // the shared background pool when none.
    Executor* background = nullptr;
    // The outside port-check service and the offline wake service.
    PortCheckSettings portCheck;
    PushWakerSettings pushWaker;
    // Rebuilds the engine's UDP listener and answers the port it holds now;
    // rebindListener() and port() when empty. Tests stand in for a listener
    // that comes back on another port.
    std::function<std::uint16_t(UDPMediaServer&)> rebindMediaListener;
    // --- end of engine events ------------------------------------------------
};

// The model's observable fields. Written only by the model's operations.
struct ServerModelState {
    // Configuration and start-up.
    Observable<AdminConfig> config{AdminConfig::factoryDefault()};
    Observable<bool> configStorageUnavailable{false};
    Observable<bool> isConfigLoading{true};
    Observable<CancellableTask> configLoadTask;
    Observable<bool> startupWasStopped{false};

    // Configuration operations and quitting.
    Observable<CancellableTask> configOperationTask;
    Observable<std::string> configOperationStatus;
    Observable<bool> isTerminating{false};
    Observable<bool> startAfterConfigOperation{false};
    // A restore finished while quitting: its engine restart and its autostart
    // entry and taskbar updates are owed to cancelTermination().
    Observable<bool> restoredDuringTermination{false};
    // A document opened while the configuration was loading; offered for
    // restoring once loading has finished.
    Observable<std::optional<std::filesystem::path>> pendingRestoreURL;

    // Engine.
    Observable<bool> isRunning{false};
    Observable<std::uint16_t> boundPort{0};
    Observable<std::shared_ptr<UDPMediaServer>> engine;
    Observable<std::shared_ptr<ControlPlaneServer>> controlPlane;
    Observable<std::uint64_t> engineGeneration{0};
    Observable<std::uint64_t> feedStartAttempt{0};
    Observable<std::uint64_t> bridgeStartAttempt{0};
    Observable<CancellableTask> startRetryTask;
    Observable<int> startRetryAttempt{0};
    Observable<std::string> lastLoggedStartError;
    Observable<CancellableTask> startupDelayTask;
    Observable<CancellableTask> restartDebounce;
    Observable<std::set<Uuid>> toneChannels;

    // Live status.
    Observable<std::vector<Session>> sessions;
    Observable<std::map<Uuid, int>> onlineGroupCounts;
    Observable<std::set<std::string>> mediaSilentUsernames;
    Observable<std::string> lastError;
    Observable<std::vector<LogEntry>> log;  // oldest first, at most 500

    // --- Update path, saving and launch ------------------------------------------
    // The pending debounced save; stays set after firing while the model
    // was busy, as the mark of a save still owed.
    Observable<CancellableTask> persistTimer;
    // Raised by every save request; a background save whose revision is no
    // longer current reports nothing.
    Observable<std::uint64_t> persistRevision{0};
    // Whether the application shows an entry in the taskbar (the shell
    // follows it); set from showInDock by applyDockPolicy().
    Observable<bool> showsTaskbarEntry{true};
    // Raised by 1 on every change of the audio devices and of the network
    // (links, addresses, routes); pages list devices and interfaces again.
    Observable<std::uint64_t> coreAudioEpoch{0};
    Observable<std::uint64_t> networkEpoch{0};
    // --- End of update path, saving and launch -----------------------------------
    // Port check: a check runs; its cancellation; the current check's id
    // (a completion with another id is dropped).
    Observable<bool> portCheckInProgress{false};
    Observable<std::shared_ptr<PortCheckCancellation>> portCheckTask;
    Observable<Uuid> portCheckID{Uuid::random()};
};

class ServerModel {
public:
    // The in-memory journal keeps the newest entries only.
    static constexpr std::size_t logCapacity = 500;
    static constexpr const char* fallbackServerName = "Korvel Rudodivo";
    static constexpr const char* organisationID = "default";
    static constexpr std::chrono::seconds controlHeartbeat{10};
    static constexpr std::chrono::seconds pollInterval{1};
    // A health line covers this many polls; the first sample only primes.
    static constexpr int healthPollCount = 60;
    static constexpr const char* retryNotice =
        "Retrying automatically until the engine starts — stop the server to cancel";

    explicit ServerModel(ServerModelServices services);
    ~ServerModel();

    ServerModel(const ServerModel&) = delete;
    ServerModel& operator=(const ServerModel&) = delete;

    const ServerModelState& state() const { return state_; }

    // Takes a configuration as the live one and ends loading, for a model
    // made without a store.
    void adoptLoadedConfig(AdminConfig config);

    // --- Start-up ------------------------------------------------------------

    // Reads the configuration in the background, then completes start-up:
    // identity, interface check, then the engine's first start (at once or
    // after the configured delay). Once per launch; the constructor calls it
    // when the model has a store.
    void beginConfigLoading();
    // Applies one result of the store's load to the model.
    void loadConfigFromDisk(const AdminConfigStore::LoadResult& result);

    // --- Journal -----------------------------------------------------------

    // The one way to report an outcome to the operator: kept in `log` (the
    // newest 500) and handed to every sink.
    void appendLog(LogCategory category, std::string chip, LogTone tone, std::string message);
    // Warns of each record that reading a configuration file left out
    // (leftOutJournalLines()); nothing when none was.
    void journalLeftOut(std::string_view action, std::string_view fileName, const LeftOut& leftOut,
                        std::string_view afterwards);

    // One line for the tray menu and the diagnostics.
    std::string statusLine() const;
    bool isConfigBusy() const;

    // --- Engine ------------------------------------------------------------

    // Builds and starts the media server and the control plane, or journals
    // the failure and schedules a retry. Nothing when an engine exists.
    void start();
    // Stops everything and cancels pending starts; journals when something
    // ran or was pending.
    void stop();
    // Counts a failed attempt and schedules start() after 1, 2, 4, 8, 10,
    // 10, … s.
    void scheduleStartRetry();
    // The configured interface's IPv4 address; none binds every interface.
    // Throws InterfaceUnavailable when the interface has none now.
    std::optional<std::string> resolveBindAddress() const;
    // The configured name, else computerName().
    std::string effectiveServerName() const;
    // The name the server goes by while its configured name is empty: the
    // computer's name (the host-name service's answer), else "Korvel
    // Rudodivo". Asks the service at every call (a short bus call).
    std::string computerName() const;
    // The machine's usable IPv4 interfaces now, from the scanner the model
    // was given (the interface picker lists them).
    std::vector<NetworkInterfaceInfo> scanInterfaces() const { return services_.scanInterfaces(); }

    // The delay before the n-th retry (n from 1).
    static std::chrono::seconds retryDelay(int attempt);

    // --- Polling -----------------------------------------------------------

    // (Re)starts the 1 s poll.
    void startPolling();
    // One poll (the timer's handler).
    void pollTick();

    // "CPU 0.5% of one core · RSS 142 MB · 2 online".
    static std::string healthLine(double cpuPercent, double residentMebibytes, int online);

    // Which listener a loss report comes from.
    enum class ListenerSource {
        media,
        controlPlane
    };

    // The hop of an engine or control-plane callback to the main thread:
    // the work runs there only while the model lives and `generation` is
    // still the current engine's. Callable from any thread.
    using RunPoster = std::function<void(std::function<void(ServerModel&)>)>;
    RunPoster currentRunPoster(std::uint64_t generation);

    // Engine events that reach the model (current engine, authorised admin
    // commands), in the order raised.
    std::uint64_t deliveredEngineEventCount() const { return deliveredEngineEvents_; }

    // --- Update path (configuration edits) ---------------------------------------

    // A burst of edits is written once, this long after the last...
    static constexpr std::chrono::milliseconds persistDelay{500};
    // ...but no later than this after its first edit: edits that keep coming
    // (a console's trim held down) are written while they come, so a crash
    // loses at most this much.
    static constexpr std::chrono::seconds persistCeiling{2};
    // A burst of restart changes restarts the engine once, this long after
    // the last.
    static constexpr std::chrono::milliseconds restartDelay{700};

    // The one way to edit the live configuration: runs `mutation` on a copy
    // and, when the copy differs, makes it live, schedules its save and
    // brings the engine, the control plane and the audio paths in line (or
    // schedules a restart for the port, name, discovery and interface).
    // Ignored while busy; refused with a beep while the interface is locked.
    void update(const ConfigMutation& mutation);
    // The user names of the polled sessions.
    std::set<std::string> onlineUsernames() const;
    // Makes the application's autostart entry agree with startAtLogin.
    void applyLoginItem();

    // Saving and restart debounce.
    void persist();
    void persistInBackground();
    // Writes now; `done` gets whether the file was written (on the main
    // thread, after the write).
    void persistNow(std::function<void(bool written)> done);
    void scheduleRestart();

    // --- Launch ------------------------------------------------------------------

    // The taskbar entry follows showInDock; the main window comes forward now
    // and on the next turn of the main loop. Nothing while loading.
    void applyDockPolicy();
    // Locks the interface with the locked start's PIN when a locked start is
    // requested and it is not locked yet.
    void applyLaunchLockArgument();
    // Makes startAtLogin follow the desktop's autostart state.
    void reconcileLoginItem();

    InterfaceLock& interfaceLock() { return interfaceLock_; }
    const InterfaceLock& interfaceLock() const { return interfaceLock_; }
    // --- End of update path and launch -------------------------------------------
    // --- Engine events, test tones, kick, port check, listener recovery ------

    // The interface lock: while set, edits, switching a tone on and kicking
    // are refused with the beep.
    bool isUILocked() const { return interfaceLock_.isUILocked(); }

    // Switches the channel's test tone (refused while locked).
    void toggleTestTone(const Uuid& channelID);
    // Switches the channel's tone off when it is on (a deleted channel's);
    // allowed while locked.
    void clearTestTone(const Uuid& channelID);
    // Signs the user's session out; the engine reports the session's end.
    void kick(const std::string& username);
    // Asks the outside service whether the bound port is reachable over TCP
    // and UDP; the answer is journaled and shown. Nothing while one runs.
    void checkPortStatus();
    // Abandons the running port check: its answer is dropped.
    void cancelPortCheck();

    // --- Export, restore, diagnostics and quitting (server_model_export.cpp) ------

    static constexpr const char* diagnosticsFileName = "Korvel Rudodivo Server Diagnostics.txt";
    // How many journal lines the diagnostics carry.
    static constexpr int diagnosticsJournalLines = 2000;

    // Asks for a destination, then exportConfig(to:). Nothing while busy; a
    // beep while the interface is locked.
    void exportConfig();
    // Saves a copy of the live configuration, taken now, to `file`
    // (owner-only, atomic); the model is busy until it is written.
    void exportConfig(const std::filesystem::path& file);
    // Asks for a document, then restoreConfig(from:).
    void importConfig();
    // Confirms with the administrator, then replaces the live configuration
    // with the document's (keeping this server's identity when the document
    // has none) and restarts a running engine. While loading, the document
    // waits for the load.
    void restoreConfig(const std::filesystem::path& file);
    // "Korvel Rudodivo-Config-<yyyy-MM-dd in UTC>.kvrudodivo".
    static std::string suggestedExportName(std::chrono::system_clock::time_point now);

    // The quit flow accepted a quit: edits, exports, restores and starts are
    // refused until it ends or cancelTermination().
    void beginTermination();
    // Waits for a running export or restore, then saves, trying a failed
    // save again (a full disk may have room again); `done` gets true when
    // nothing had to be saved (still loading) or a save succeeded.
    void prepareForTermination(std::function<void(bool saved)> done);
    static constexpr int terminationSaveAttempts = 3;
    static constexpr std::chrono::milliseconds terminationSaveRetryDelay{500};
    // The quit was refused or abandoned: leaves the terminating state and
    // catches up with what a restore finished meanwhile owes.
    void cancelTermination();

    // Asks for a file and writes the diagnostics report there; a warning
    // when it cannot be written.
    void exportDiagnostics();
    // --- End of export, restore, diagnostics and quitting --------------------------

    // --- Audio devices (server_model_devices.cpp) -----------------------------
    // Program-feed capture and bridge output: requested with every engine
    // start (the bridge only while a channel routes to a device output),
    // opened off the main thread, installed only while the request is the
    // latest of the running engine; interruptions re-open them once after
    // 0.15 s; refused device requests warn once until granted again.

    // Request a path for `engine`; return at once.
    void startFeedCapture(const std::shared_ptr<UDPMediaServer>& engine);
    void startBridgeOutputIfConfigured(const std::shared_ptr<UDPMediaServer>& engine);
    // Install an opened object when its request is still current; false
    // tells the caller to stop it.
    bool installFeedCapture(const std::shared_ptr<CaptureEdge>& capture, const std::shared_ptr<UDPMediaServer>& engine,
                            std::uint64_t attempt, std::uint64_t generation,
                            const std::optional<std::string>& inputDeviceUID);
    bool installBridgeOutput(const std::shared_ptr<OutputEdge>& output, const std::shared_ptr<UDPMediaServer>& engine,
                             std::uint64_t attempt, std::uint64_t generation);
    // Journal a failed opening when its request is still current.
    void reportFeedCaptureFailure(const std::string& description, const std::shared_ptr<UDPMediaServer>& engine,
                                  std::uint64_t attempt, std::uint64_t generation);
    void reportBridgeOutputFailure(const std::string& description, const std::shared_ptr<UDPMediaServer>& engine,
                                   std::uint64_t attempt, std::uint64_t generation);
    // A refusal warns once per key until a start grants the request again.
    void reportDeviceRequest(const std::string& key, bool refused, const std::string& message);
    // Re-open a path whose device changed or vanished.
    void rebindFeedEdge();
    void rebindBridgeOutputEdge();
    // After a change of the device topology: request again, once per burst
    // after 0.15 s, each wanted path whose latest opening failed. A retry
    // that fails again is not journaled again.
    void retryUnavailableAudioPaths();
    // "System default", the device's name, or "not connected".
    std::string deviceName(const std::optional<std::string>& uid, bool input) const;
    AudioDeviceCatalog& deviceCatalog() const;
    const std::shared_ptr<CaptureEdge>& feedCapture() const { return audio_.feedCapture; }
    const std::shared_ptr<OutputEdge>& bridgeOutput() const { return audio_.bridgeOutput; }

private:
    struct AudioPaths {
        std::shared_ptr<CaptureEdge> feedCapture;  // the engine's feed source
        std::shared_ptr<OutputEdge> bridgeOutput;  // the engine's bridge sink
        bool feedRebindScheduled = false;
        bool bridgeRebindScheduled = false;
        // The latest opening of the path failed (journaled); cleared by an
        // install and by the engine's stop.
        bool feedUnavailable = false;
        bool bridgeUnavailable = false;
        bool topologyRetryScheduled = false;
        // The requests of topology retries, whose failures stay quiet.
        std::uint64_t quietFeedAttempt = 0;
        std::uint64_t quietBridgeAttempt = 0;
        std::set<std::string> reportedDeviceRefusals;  // kept across engine runs
        std::shared_ptr<Executor> opener;
    };
    std::shared_ptr<Executor> deviceOpener();
    bool isCurrentDeviceResult(const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                               std::uint64_t latestAttempt, std::uint64_t generation) const;
    void stopRefusedEdge(std::function<void()> stop);
    AudioPaths audio_;
    // --- End of audio devices ----------------------------------------------

private:
    // --- Export, restore and quitting helpers (server_model_export.cpp) -----------
    // True, after the beep, while the interface is locked.
    bool refusedWhileLocked();
    // Not while busy (silently), nor while locked (with the beep).
    bool mayStartConfigOperation();
    void finishExport(const std::filesystem::path& file, std::exception_ptr error);
    void applyRestoredConfig(const std::filesystem::path& file, std::optional<AdminConfig> restored,
                             const LeftOut& leftOut, std::exception_ptr error);
    void finishRestore(const std::filesystem::path& file, bool saved, bool storageWasUnavailable);
    // The document's usable seed, else the live one's, else a new one.
    static std::string restoredIdentitySeed(const AdminConfig& restored, const AdminConfig& live);
    // The common end of every export and restore.
    void finishConfigOperation(bool restartEngine);
    void continueAfterConfigOperation(bool restartEngine);
    // persistNow(), tried `attempts` times in all while it fails.
    void persistBeforeExit(int attempts, std::function<void(bool saved)> done);
    // Offers the document opened while loading; `next` runs once no
    // operation is left.
    void restorePendingDocumentThen(std::function<void()> next);
    DiagnosticsSnapshot diagnosticsSnapshot();
    // Run once the running operation has finished (a quit's save).
    std::vector<std::function<void()>> configOperationWaiters_;
    // --- End of export, restore and quitting helpers ------------------------------

    // --- Hooks the rest of the model fills in -------------------------------
    // One engine event of the current engine, admin commands authorised.
    void append(const MediaServerEvent& event);
    // A listener of the current engine run was lost.
    void handleListenerLost(const std::string& reason, ListenerSource source);
    // Program-feed capture and bridge output for a new engine; their stop.
    void startAudioPaths(const std::shared_ptr<UDPMediaServer>& engine);
    void stopAudioPaths();

    // --- Engine events, test tones, kick, port check, listener recovery ------
    void setTestTone(const Uuid& channelID, bool on);
    void finishPortCheck(const Uuid& checkID, std::uint16_t port, std::uint64_t generation,
                         const PortReachabilityCheck::Outcome& outcome);
    void restartAfterListenerLoss(const std::string& reason);
    void finishListenerRebuild(const std::string& reason, std::optional<std::uint16_t> reboundPort);
    void appendSessionEvent(const MediaServerEvent& event);
    void noteMediaAlive(const std::string& user, bool alive);
    void applyAdminUserConfig(const std::string& target, MediaDispatcher::AdminUserCommand command, int param,
                              const std::string& by);
    void changePassword(const std::string& target, const std::string& password, const std::string& by);
    // Why a password from a console cannot be set now; empty when it can.
    std::string passwordChangeRefusal(const std::string& password) const;
    void registerPushDevice(const std::string& username, MediaDispatcher::PushPlatform platform,
                            const std::string& token);
    void alertOfflineUser(const std::string& target, const std::string& by);
    void forgetPushDevice(const Uuid& account, const UserAccount::PushDevice& device, const std::string& reason);
    void noteAlertFailure(const std::string& target, const std::string& kind, const std::string& description);
    // Runs `work` on the background executor, then the continuation it
    // answers on the main thread while the model lives.
    void runInBackground(std::function<std::function<void(ServerModel&)>()> work);
    // --- end of engine events ------------------------------------------------

    // Start-up after the load, in steps that each check `loading`.
    void completeConfigStartup(CancellableTask loading);
    void checkConfiguredInterface(CancellableTask loading);
    void finishConfigStartup(CancellableTask loading);
    void scheduleFirstStart();
    // Creates and saves an identity when the configuration has no usable
    // one; then `next`.
    void ensureEngineIdentity(CancellableTask loading, std::function<void()> next);
    // Saves the live configuration; `done` gets whether it was written.
    void persistStartupConfig(CancellableTask loading, std::function<void(bool saved)> done);
    // Runs `work` on the model when it still exists.
    std::function<void()> whileAlive(std::function<void(ServerModel&)> work);

    void failStart(const std::string& description);
    void installEngineCallbacks(const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t generation);
    void installControlPlaneCallbacks(const std::shared_ptr<ControlPlaneServer>& controlPlane,
                                      std::uint64_t generation);
    void deliverEngineEvent(const MediaServerEvent& event);
    std::uint16_t advertisedMediaPort(std::uint16_t enginePort) const;
    void reapplyTestTones(UDPMediaServer& engine);
    void journalStarted(std::uint16_t port);
    void releaseEngine();
    void reportHealthIfDue();
    // The DIAG line of what the limits refused, beside the health line.
    void reportRefusals();

    // --- Update path helpers (server_model_update.cpp) ----------------------------
    void applyLiveChange(const AdminConfig& old, bool usersChanged, bool routingChanged);
    void pushChangedLocks(const AdminConfig& old);
    void applyAudioDeviceChanges(const AdminConfig& old, bool restartChange);
    // Device hooks the audio-device binding fills in (server_model_device_hooks.cpp):
    // hand the capture the new feed list; re-open the bridge output (only
    // when one exists, or in any case); open it when a channel routes to a
    // device output and none exists, release it when none routes; re-open
    // the feed capture.
    void applyFeedsToCapture();
    void reopenBridgeOutput(bool onlyWhenOpen);
    void reconcileBridgeOutput(bool routesToDeviceOutput);
    void reopenFeedCapture();
    // The listeners of start-up that raise the two epochs (server_model_listeners.cpp).
    void installCoreAudioTopologyListener();
    void installNetworkPathListener();
    // --- End of update path helpers ------------------------------------------------

    ServerModelServices services_;
    MainExecutor& main_;
    ServerModelState state_;
    // When the oldest edit not yet handed to the writer was made (the main
    // executor's clock); none when every edit was.
    std::optional<std::uint64_t> unsavedEditSince_;
    std::unique_ptr<RepeatingTimer> pollTimer_;
    int healthTicks_ = 0;
    RefusalReport refusals_;
    std::uint64_t lastCPUTimeNanos_ = 0;
    std::uint64_t lastHealthReport_;
    // Expires with the model; callbacks queued on the main thread hold it
    // weakly.
    std::uint64_t deliveredEngineEvents_ = 0;
    InterfaceLock interfaceLock_;
    // Kept for the life of the model once start-up installed them.
    std::unique_ptr<AudioTopologyMonitor> audioTopologyMonitor_;
    std::unique_ptr<NetlinkRouteMonitor> pathMonitor_;
    std::shared_ptr<ServerModel*> lifetime_;
    // Results of background work come back through it; closed first when
    // the model goes.
    MainHandOffOwner handOff_{main_};
};

// The configured interface has no IPv4 address now.
class InterfaceUnavailable final : public std::exception {
public:
    explicit InterfaceUnavailable(std::string name)
        : name_(std::move(name)), text_("Network interface " + name_ + " has no IPv4 address yet")
    {
    }
    const std::string& name() const { return name_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string name_;
    std::string text_;
};

}  // namespace rudodivo
