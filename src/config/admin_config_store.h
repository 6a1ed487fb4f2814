#pragma once

// The configuration on disk: "config.json" with one backup copy beside it
// ("config.json.bak"), recovery from a damaged or missing file at start-up,
// damaged files moved aside under a "corrupt-" name, a file that loading
// left something out of kept under an "as-loaded-" name before it is first
// written over, and owner-only atomic writes. Every file the store writes
// or keeps is owner-only (0600). The store is an immutable value; all its
// state is on disk.

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/uuid.h"
#include "config/admin_config.h"
#include "config/file_error.h"
#include "config/left_out.h"
#include "platform/executor.h"

namespace rudodivo {

class AdminConfigStore {
public:
    static constexpr std::string_view defaultFilename = "config.json";
    static constexpr std::string_view backupSuffix = ".bak";
    // One byte more than the largest accepted file, so an oversized file is
    // recognised without being read whole.
    static constexpr std::size_t maxReadBytes = AdminConfig::maxSerializedBytes + 1;

    // How the store writes a file; writeOwnerOnly unless a test wraps it.
    using WriteFile = std::function<void(std::string_view bytes, const std::filesystem::path& target)>;

    // ---- Outcomes of load() ---------------------------------------------

    // In the three outcomes with a configuration, `leftOut` names what
    // loading left out of the file it was read from (empty when nothing).

    // The configuration file was read and decoded.
    struct Loaded {
        AdminConfig config;
        LeftOut leftOut;
    };
    // The configuration file was damaged: it now lies at `quarantined`, the
    // backup's bytes were copied into it, and this is the backup's value.
    struct RecoveredFromBackup {
        AdminConfig config;
        std::filesystem::path quarantined;
        LeftOut leftOut;
    };
    // There was no configuration file; the backup's bytes were copied into
    // it, and this is the backup's value.
    struct RecoveredMissingPrimary {
        AdminConfig config;
        LeftOut leftOut;
    };
    // Nothing decodable: the damaged file (the configuration file when it was
    // damaged, else the backup) now lies at `quarantined`; start from the
    // factory configuration.
    struct CorruptStartedFactory {
        std::filesystem::path quarantined;
    };
    // A file operation failed; `reason` is that error's description.
    struct Unavailable {
        std::string reason;
    };
    // Neither file exists (first launch).
    struct Fresh {};

    using LoadResult =
        std::variant<Loaded, RecoveredFromBackup, RecoveredMissingPrimary, CorruptStartedFactory, Unavailable, Fresh>;

    // ---- Construction ----------------------------------------------------

    // The store of `filename` in `directory` (which need not exist yet).
    explicit AdminConfigStore(const std::filesystem::path& directory, std::string_view filename = defaultFilename);
    // The same, writing its files through `writeFile`.
    AdminConfigStore(const std::filesystem::path& directory, std::string_view filename, WriteFile writeFile);

    const std::filesystem::path& primaryURL() const { return primaryURL_; }
    const std::filesystem::path& backupURL() const { return backupURL_; }

    // ---- Operations ------------------------------------------------------

    // Creates the store's folder when it is missing: the folder owner-only
    // (0700: it holds every password and the engine identity), missing
    // folders above it as the umask has them. A folder that exists keeps
    // its mode. Throws FileError.
    void createFolder() const;

    // Creates the folder (see createFolder()), then writes `config` to the configuration file and
    // the last good file before it to the backup (the new bytes when neither
    // file was good); damaged files are quarantined first, and a
    // configuration file that loading leaves something out of is first kept
    // as it is (asLoadedLocation()), since the backup holds it only until
    // the next save. Throws the first failure (FileError) and does not go on
    // after it.
    void save(const AdminConfig& config) const;

    // The start-up load with recovery from the backup. Never throws. Removes
    // temporary files that an interrupted write of this store left behind.
    LoadResult load() const;

    // load() as one job on the shared background pool; `completion` runs
    // once, on `completionExecutor`, which must outlive the job.
    void loadInBackground(Executor& completionExecutor, std::function<void(LoadResult)> completion) const;

    // Bounded read of `file` and decodeMigrating(), on the shared background
    // pool; `completion` runs once on `completionExecutor` with either the
    // configuration and what loading left out of it, or the first failure
    // (FileError, DecodingError). The file is neither quarantined nor copied.
    using ReadCompletion =
        std::function<void(std::optional<AdminConfig> config, LeftOut leftOut, std::exception_ptr error)>;
    static void readConfigInBackground(std::filesystem::path file, Executor& completionExecutor,
                                       ReadCompletion completion);

    // encoded() then writeOwnerOnly() to `file`, on the shared background
    // pool; `completion` runs once on `completionExecutor` with null or the
    // failure. No backup is made.
    static void exportInBackground(AdminConfig config, std::filesystem::path file, Executor& completionExecutor,
                                   std::function<void(std::exception_ptr error)> completion);

    // The document as stored: indented, keys sorted.
    static std::string encoded(const AdminConfig& config);

    // The whole file, refusing one larger than maxSerializedBytes with
    // fileReadTooLarge after reading at most maxReadBytes. Throws FileError
    // (fileReadNoSuchFile when it does not exist).
    static std::string readBoundedData(const std::filesystem::path& file);
    // The same for another file, refusing one of limitBytes or more (one
    // byte more than the largest it accepts).
    static std::string readBoundedData(const std::filesystem::path& file, std::size_t limitBytes);

    // Replaces `target` atomically with a file of mode 0600 holding `bytes`:
    // written to a temporary file in the same folder, flushed to stable
    // storage, renamed onto the target, and the folder flushed after it. The
    // folder must exist. Throws FileError (fileWriteUnknown when the
    // temporary file cannot be written or the rename fails); no temporary
    // file is left behind on any failure.
    static void writeOwnerOnly(std::string_view bytes, const std::filesystem::path& target);

    // Where a damaged `file` is moved: in its folder, the name less its last
    // extension, then ".corrupt-<yyyy-MM-ddTHH-mm-ssZ>-<UUID>.json". The
    // moved file is made owner-only first.
    static std::filesystem::path quarantineLocation(const std::filesystem::path& file,
                                                    std::chrono::system_clock::time_point now, const Uuid& id);
    // Where a configuration file that loading left something out of is kept
    // before a save writes over it: as quarantineLocation(), with
    // ".as-loaded-" in place of ".corrupt-".
    static std::filesystem::path asLoadedLocation(const std::filesystem::path& file,
                                                  std::chrono::system_clock::time_point now, const Uuid& id);

    // The name of a temporary file of a write of `target`:
    // "." + target name + ".tmp-" + UUID.
    static std::string temporaryFilename(const std::filesystem::path& target, const Uuid& id);

private:
    struct Candidate;

    static Candidate readCandidate(const std::filesystem::path& file);
    static std::filesystem::path quarantine(const std::filesystem::path& file);
    void keepAsLoaded(const Candidate& primary) const;
    void narrowRecoveredBackup() const;

    LoadResult loadFromMissingOrCorruptPrimary(const Candidate& primary) const;
    void removeStaleTemporaryFiles() const;

    std::filesystem::path primaryURL_;
    std::filesystem::path backupURL_;
    WriteFile writeFile_;
};

}  // namespace rudodivo
