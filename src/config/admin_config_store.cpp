#include "config/admin_config_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "base/decoding_error.h"
#include "platform/background_pool.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

namespace fs = std::filesystem;

constexpr mode_t ownerOnlyMode = 0600;
constexpr mode_t defaultFolderMode = 0777;  // narrowed by the umask
// The store's own folder holds every password and the engine identity.
constexpr mode_t ownerOnlyFolderMode = 0700;
constexpr std::size_t readChunkBytes = 64 * 1024;
// A concurrent load() may remove a temporary file in the instant between its
// creation and its lock; the write then starts over with a new one.
constexpr int temporaryFileAttempts = 3;
constexpr std::string_view temporaryInfix = ".tmp-";
// The kept copies beside the configuration file: a damaged file moved aside,
// and a file that loading left something out of, kept before a save.
constexpr std::string_view corruptInfix = ".corrupt-";
constexpr std::string_view asLoadedInfix = ".as-loaded-";

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; an error from closing is ignored.
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

fs::path folderOf(const fs::path& file)
{
    fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// mkdir -p: the folder itself owner-only, missing parents with default
// attributes; folders that exist keep theirs. A regular file in the way
// fails with "Not a directory" naming it.
void createDirectories(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    const fs::path whole = folder.has_filename() ? folder : folder.parent_path();
    fs::path prefix;
    for (const fs::path& part : whole) {
        prefix /= part;
        const mode_t mode = prefix == whole ? ownerOnlyFolderMode : defaultFolderMode;
        if (::mkdir(prefix.c_str(), mode) == 0) {
            continue;
        }
        const int error = errno;
        if (error == EEXIST) {
            if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            throw FileError::fromWriting(ENOTDIR, prefix);
        }
        throw FileError::fromWriting(error, prefix);
    }
}

// Flushes a folder's entries to stable storage. File systems that cannot
// flush a folder (EINVAL) are taken as they are.
void syncFolder(const fs::path& folder, const fs::path& target)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
    }
}

void writeAll(int fd, std::string_view bytes, const fs::path& target)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Removes a temporary file whose writer is gone. A live writer holds an
// exclusive lock on its temporary file until it has renamed it, so a file
// that can be locked at once was abandoned by an interrupted write.
void removeIfAbandoned(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    // Temporary names are never reused: if the writer renamed the file in the
    // meantime, the name is gone and this does nothing.
    ::unlink(file.c_str());
}

std::string utcTimestampForFilename(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return std::string(text, length);
}

// In the file's folder: its name less the last extension, then `infix`, the
// time, "-", the UUID and ".json".
fs::path keptCopyLocation(const fs::path& file, std::string_view infix, std::chrono::system_clock::time_point now,
                          const Uuid& id)
{
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    const std::string stem = (dot != std::string::npos && dot > 0) ? name.substr(0, dot) : name;
    return file.parent_path() /
           (stem + std::string(infix) + utcTimestampForFilename(now) + "-" + id.uuidString() + ".json");
}

// Narrows a file about to be moved aside to owner read and write: it holds
// every password of its configuration, whatever mode it was written with
// (a file written by hand is commonly 0644). A symbolic link is moved as it
// is; the file it points at is not the store's to change.
void makeOwnerOnly(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) {
            return;
        }
        throw FileError::fromWriting(errno, file);
    }
    if (::fchmod(fd.get(), ownerOnlyMode) != 0) {
        throw FileError::fromWriting(errno, file);
    }
}

}  // namespace

// ---- Candidate ----------------------------------------------------------------

struct AdminConfigStore::Candidate {
    enum class State {
        valid,
        missing,
        corrupt
    };
    State state;
    std::string bytes;                  // exactly as read (valid only)
    std::optional<AdminConfig> config;  // decoded, migrated and clamped (valid only)
    LeftOut leftOut;                    // what the clamp left out (valid only)

    bool valid() const { return state == State::valid; }
    bool missing() const { return state == State::missing; }
    bool corrupt() const { return state == State::corrupt; }
};

// ---- Construction -------------------------------------------------------------

AdminConfigStore::AdminConfigStore(const fs::path& directory, std::string_view filename)
    : AdminConfigStore(directory, filename, &AdminConfigStore::writeOwnerOnly)
{
}

AdminConfigStore::AdminConfigStore(const fs::path& directory, std::string_view filename, WriteFile writeFile)
    : primaryURL_(directory / fs::path(filename)),
      backupURL_(directory / fs::path(std::string(filename) + std::string(backupSuffix))),
      writeFile_(std::move(writeFile))
{
}

// ---- File primitives ----------------------------------------------------------

std::string AdminConfigStore::encoded(const AdminConfig& config)
{
    return config.encode();
}

std::string AdminConfigStore::readBoundedData(const fs::path& file)
{
    return readBoundedData(file, maxReadBytes);
}

std::string AdminConfigStore::readBoundedData(const fs::path& file, std::size_t limitBytes)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throw FileError::fromReading(errno, file);
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limitBytes));
    }
    while (bytes.size() < limitBytes) {
        const std::size_t want = std::min(readChunkBytes, limitBytes - bytes.size());
        const std::size_t start = bytes.size();
        bytes.resize(start + want);
        const ssize_t got = ::read(fd.get(), bytes.data() + start, want);
        if (got < 0) {
            const int error = errno;
            bytes.resize(start);
            if (error == EINTR) {
                continue;
            }
            throw FileError::fromReading(error, file);
        }
        bytes.resize(start + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
    }
    if (bytes.size() >= limitBytes) {
        throw FileError(FileError::Kind::fileReadTooLarge, EFBIG, file);
    }
    return bytes;
}

std::string AdminConfigStore::temporaryFilename(const fs::path& target, const Uuid& id)
{
    return "." + target.filename().string() + std::string(temporaryInfix) + id.uuidString();
}

void AdminConfigStore::writeOwnerOnly(std::string_view bytes, const fs::path& target)
{
    const fs::path folder = folderOf(target);
    for (int attempt = 0; attempt < temporaryFileAttempts; ++attempt) {
        const fs::path temporary = folder / temporaryFilename(target, Uuid::random());
        FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnlyMode));
        if (!fd.valid()) {
            throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
        }
        // Held until the rename is done: marks the file as being written.
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && info.st_nlink == 0) {
            continue;  // taken for abandoned before it was locked
        }
        bool renamed = false;
        try {
            // The umask may have narrowed the mode further; the file is
            // meant to be exactly owner read and write.
            if (::fchmod(fd.get(), ownerOnlyMode) != 0) {
                throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
            }
            writeAll(fd.get(), bytes, target);
            if (::fsync(fd.get()) != 0) {
                throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
            }
            syncFolder(folder, target);
            if (::rename(temporary.c_str(), target.c_str()) != 0) {
                throw FileError(FileError::Kind::fileWriteUnknown, errno, target);
            }
            renamed = true;
            fd.reset();
            syncFolder(folder, target);
        } catch (...) {
            if (!renamed) {
                ::unlink(temporary.c_str());
            }
            throw;
        }
        return;
    }
    throw FileError(FileError::Kind::fileWriteUnknown, ENOENT, target);
}

fs::path AdminConfigStore::quarantineLocation(const fs::path& file, std::chrono::system_clock::time_point now,
                                              const Uuid& id)
{
    return keptCopyLocation(file, corruptInfix, now, id);
}

fs::path AdminConfigStore::asLoadedLocation(const fs::path& file, std::chrono::system_clock::time_point now,
                                            const Uuid& id)
{
    return keptCopyLocation(file, asLoadedInfix, now, id);
}

AdminConfigStore::Candidate AdminConfigStore::readCandidate(const fs::path& file)
{
    std::string bytes;
    try {
        bytes = readBoundedData(file);
    } catch (const FileError& error) {
        if (error.isNoSuchFile()) {
            return Candidate{Candidate::State::missing, {}, std::nullopt, {}};
        }
        if (error.kind() == FileError::Kind::fileReadTooLarge) {
            return Candidate{Candidate::State::corrupt, {}, std::nullopt, {}};
        }
        throw;
    }
    try {
        LeftOut leftOut;
        AdminConfig config = AdminConfig::decodeMigrating(std::string_view(bytes), &leftOut);
        return Candidate{Candidate::State::valid, std::move(bytes), std::move(config), std::move(leftOut)};
    } catch (const DecodingError&) {
        return Candidate{Candidate::State::corrupt, {}, std::nullopt, {}};
    }
}

fs::path AdminConfigStore::quarantine(const fs::path& file)
{
    const fs::path destination = quarantineLocation(file, std::chrono::system_clock::now(), Uuid::random());
    try {
        makeOwnerOnly(file);
    } catch (const FileError&) {
        // A file of another owner is not ours to narrow: it is moved aside
        // with the mode it has, as a damaged file must not keep the store
        // from starting afresh.
    }
    if (::rename(file.c_str(), destination.c_str()) != 0) {
        throw FileError::fromWriting(errno, file);
    }
    return destination;
}

void AdminConfigStore::removeStaleTemporaryFiles() const
{
    const fs::path folder = folderOf(primaryURL_);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return;
    }
    const std::string prefixes[] = {
        "." + primaryURL_.filename().string() + std::string(temporaryInfix),
        "." + backupURL_.filename().string() + std::string(temporaryInfix),
    };
    std::vector<fs::path> abandoned;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        for (const std::string& prefix : prefixes) {
            if (name.size() == prefix.size() + Uuid::textLength && name.starts_with(prefix) &&
                Uuid::fromString(name.substr(prefix.size()))) {
                abandoned.push_back(folder / fs::path(std::string(name)));
            }
        }
    }
    ::closedir(directory);
    std::for_each(abandoned.begin(), abandoned.end(), removeIfAbandoned);
}

// ---- Save ---------------------------------------------------------------------

void AdminConfigStore::createFolder() const
{
    createDirectories(folderOf(primaryURL_));
}

void AdminConfigStore::save(const AdminConfig& config) const
{
    createDirectories(folderOf(primaryURL_));
    const std::string newBytes = encoded(config);
    const Candidate primary = readCandidate(primaryURL_);
    const Candidate backup = readCandidate(backupURL_);

    const std::string& backupBytes = primary.valid() ? primary.bytes : backup.valid() ? backup.bytes : newBytes;
    if (primary.valid() && !primary.leftOut.empty()) {
        keepAsLoaded(primary);
    }
    if (primary.corrupt()) {
        quarantine(primaryURL_);
    }
    if (backup.corrupt()) {
        quarantine(backupURL_);
    }
    writeFile_(backupBytes, backupURL_);
    writeFile_(newBytes, primaryURL_);
}

// The backup receives the file now and loses it at the save after this one;
// what loading left out of it would then be gone from disk.
void AdminConfigStore::keepAsLoaded(const Candidate& primary) const
{
    const fs::path kept = asLoadedLocation(primaryURL_, std::chrono::system_clock::now(), Uuid::random());
    writeFile_(primary.bytes, kept);
    logLine(LogLevel::notice, "config",
            primaryURL_.filename().string() + " is kept as loaded in " + kept.filename().string() +
                " before it is written over: loading it left out " + std::to_string(primary.leftOut.count()) +
                " record" + (primary.leftOut.count() == 1 ? "" : "s"));
}

// ---- Load ---------------------------------------------------------------------

AdminConfigStore::LoadResult AdminConfigStore::load() const
{
    try {
        removeStaleTemporaryFiles();
        const Candidate primary = readCandidate(primaryURL_);
        if (!primary.valid()) {
            return loadFromMissingOrCorruptPrimary(primary);
        }
        // Backup upkeep after a good configuration file: best effort.
        try {
            const Candidate backup = readCandidate(backupURL_);
            if (backup.corrupt()) {
                quarantine(backupURL_);
            }
            writeFile_(primary.bytes, backupURL_);
        } catch (const std::exception&) {
        }
        return Loaded{*primary.config, primary.leftOut};
    } catch (const std::exception& error) {
        return Unavailable{error.what()};
    }
}

AdminConfigStore::LoadResult AdminConfigStore::loadFromMissingOrCorruptPrimary(const Candidate& primary) const
{
    // The backup is read before the configuration file is moved aside.
    const Candidate backup = readCandidate(backupURL_);
    if (primary.missing()) {
        if (backup.valid()) {
            writeFile_(backup.bytes, primaryURL_);
            narrowRecoveredBackup();
            return RecoveredMissingPrimary{*backup.config, backup.leftOut};
        }
        if (backup.missing()) {
            return Fresh{};
        }
        return CorruptStartedFactory{quarantine(backupURL_)};
    }
    const fs::path quarantined = quarantine(primaryURL_);
    if (backup.valid()) {
        writeFile_(backup.bytes, primaryURL_);
        narrowRecoveredBackup();
        return RecoveredFromBackup{*backup.config, quarantined, backup.leftOut};
    }
    if (backup.corrupt()) {
        quarantine(backupURL_);
    }
    return CorruptStartedFactory{quarantined};
}

// A backup the store did not write itself (copied in by hand, left by
// another umask) holds the same passwords as the file it recovered; it stays
// in place, owner-only. Best effort: the recovery has succeeded already.
void AdminConfigStore::narrowRecoveredBackup() const
{
    try {
        makeOwnerOnly(backupURL_);
    } catch (const FileError&) {
    }
}

// ---- Background operations ----------------------------------------------------

void AdminConfigStore::loadInBackground(Executor& completionExecutor, std::function<void(LoadResult)> completion) const
{
    BackgroundPool::shared().async([store = *this, &completionExecutor, completion = std::move(completion)]() mutable {
        LoadResult result = store.load();
        completionExecutor.async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    });
}

void AdminConfigStore::readConfigInBackground(fs::path file, Executor& completionExecutor, ReadCompletion completion)
{
    BackgroundPool::shared().async(
        [file = std::move(file), &completionExecutor, completion = std::move(completion)]() mutable {
            std::optional<AdminConfig> config;
            LeftOut leftOut;
            std::exception_ptr error;
            try {
                const std::string bytes = readBoundedData(file);
                config = AdminConfig::decodeMigrating(std::string_view(bytes), &leftOut);
            } catch (...) {
                error = std::current_exception();
                leftOut = LeftOut();
            }
            completionExecutor.async([completion = std::move(completion), config = std::move(config),
                                      leftOut = std::move(leftOut),
                                      error]() mutable { completion(std::move(config), std::move(leftOut), error); });
        });
}

void AdminConfigStore::exportInBackground(AdminConfig config, fs::path file, Executor& completionExecutor,
                                          std::function<void(std::exception_ptr error)> completion)
{
    BackgroundPool::shared().async([config = std::move(config), file = std::move(file), &completionExecutor,
                                    completion = std::move(completion)]() mutable {
        std::exception_ptr error;
        try {
            writeOwnerOnly(encoded(config), file);
        } catch (...) {
            error = std::current_exception();
        }
        completionExecutor.async([completion = std::move(completion), error] { completion(error); });
    });
}

}  // namespace rudodivo
