/*
 * Drives the configuration store against real files in a temporary folder and compares the whole
 * folder afterwards, not just the returned value. Most load and save tests are tables: a row gives
 * the state of the configuration file and its backup, a fresh Scene puts them on disk, one
 * operation runs, and the summary of names and content tags is compared with the row. Failures are
 * produced either by the file system, such as a folder where a file belongs, or by a write
 * function injected into the store. The later sections cover the copies the store keeps of damaged
 * or partly loaded files, then the bounded read, the owner-only write and the error kinds they
 * rest on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decoding_error.h"
#include "config/admin_config_store.h"
#include "config/file_error.h"
#include "store_scene.h"
#include "store_test_support.h"

namespace rudodivo {
namespace {

namespace fs = std::filesystem;
using testing::fileMode;
using testing::FileState;
using testing::folderNames;
using testing::isQuarantineName;
using testing::readBytes;
using testing::Scene;
using testing::serverNameOf;
using testing::sorted;
using testing::writeBytes;

// Writes through writeOwnerOnly, except to `victim`, whose write fails.
AdminConfigStore::WriteFile failingWritesTo(fs::path victim)
{
    // The victim is captured by value because the store keeps calling this function after
    // failingWritesTo has returned.
    return [victim](std::string_view bytes, const fs::path& target) {
        // Paths are compared as spelled, so the victim must be built the way the store builds its
        // targets: folder / file name. The function receives the final path, not the temporary
        // one.
        if (target == victim) {
            // EIO is what makes the expected messages end in "Input/output error".
            throw FileError(FileError::Kind::fileWriteUnknown, EIO, target);
        }
        AdminConfigStore::writeOwnerOnly(bytes, target);
    };
}

// Reads the quarantine location out of the two results that carry one. When both files were
// damaged, the result names the configuration file's copy; the backup's copy can be seen just in
// the folder.
std::optional<fs::path> quarantinedOf(const AdminConfigStore::LoadResult& result)
{
    if (const auto* recovered = std::get_if<AdminConfigStore::RecoveredFromBackup>(&result)) {
        return recovered->quarantined;
    }
    if (const auto* factory = std::get_if<AdminConfigStore::CorruptStartedFactory>(&result)) {
        return factory->quarantined;
    }
    return std::nullopt;
}

// ---- load() ---------------------------------------------------------------------

enum ResultCase : std::size_t {
    // These values are compared with LoadResult::index(), so their order must stay that of the
    // variant's alternatives: loaded is 0 and fresh is 5.
    loaded,
    recoveredFromBackup,
    recoveredMissingPrimary,
    corruptStartedFactory,
    unavailable,
    fresh
};

// One starting state of the two files with the result and folder that load() must produce from it.
struct LoadRow {
    const char* name;
    FileState primary;
    FileState backup;
    ResultCase result;
    // The server name of the returned configuration; for unavailable, the
    // file whose read failed.
    const char* text;
    // The class of the quarantine location in the result ("" when none).
    const char* quarantined;
    // Entries read name=content. P, B and N are the scene's three configurations, junk is
    // undecodable content and dir is a folder. Quarantined files appear under a shortened name
    // without time and id, since those differ from run to run.
    std::vector<std::string> after;
};

TEST(AdminConfigStoreLoad, EveryCombinationOfFileStates)
{
    // A valid configuration file wins whatever the backup holds, and a usable backup is consulted
    // when that file is missing or damaged. Unreadable is kept apart from corrupt: a damaged file
    // may be moved aside, while one that cannot be read leaves both files where they were. In
    // "corrupt/unreadable", for instance, config.json still holds junk afterwards.
    const std::vector<LoadRow> rows = {
        {"valid/valid",
         FileState::valid,
         FileState::valid,
         loaded,
         "primary",
         "",
         {"config.json=P", "config.json.bak=P"}},
        {"valid/missing",
         FileState::valid,
         FileState::missing,
         loaded,
         "primary",
         "",
         {"config.json=P", "config.json.bak=P"}},
        {"valid/corrupt",
         FileState::valid,
         FileState::corrupt,
         loaded,
         "primary",
         "",
         {"config.json=P", "config.json.bak=P", "config.json.corrupt=junk"}},
        {"valid/unreadable",
         FileState::valid,
         FileState::unreadable,
         loaded,
         "primary",
         "",
         {"config.json=P", "config.json.bak=dir"}},
        {"missing/valid",
         FileState::missing,
         FileState::valid,
         recoveredMissingPrimary,
         "backup",
         "",
         {"config.json=B", "config.json.bak=B"}},
        {"missing/missing", FileState::missing, FileState::missing, fresh, "", "", {}},
        {"missing/corrupt",
         FileState::missing,
         FileState::corrupt,
         corruptStartedFactory,
         "",
         "config.json.corrupt",
         {"config.json.corrupt=junk"}},
        {"corrupt/valid",
         FileState::corrupt,
         FileState::valid,
         recoveredFromBackup,
         "backup",
         "config.corrupt",
         {"config.corrupt=junk", "config.json=B", "config.json.bak=B"}},
        {"corrupt/missing",
         FileState::corrupt,
         FileState::missing,
         corruptStartedFactory,
         "",
         "config.corrupt",
         {"config.corrupt=junk"}},
        {"corrupt/corrupt",
         FileState::corrupt,
         FileState::corrupt,
         corruptStartedFactory,
         "",
         "config.corrupt",
         {"config.corrupt=junk", "config.json.corrupt=junk"}},
        {"missing/unreadable",
         FileState::missing,
         FileState::unreadable,
         unavailable,
         "config.json.bak",
         "",
         {"config.json.bak=dir"}},
        // The backup is read before the configuration file is moved aside.
        {"corrupt/unreadable",
         FileState::corrupt,
         FileState::unreadable,
         unavailable,
         "config.json.bak",
         "",
         {"config.json=junk", "config.json.bak=dir"}},
        {"unreadable/valid",
         FileState::unreadable,
         FileState::valid,
         unavailable,
         "config.json",
         "",
         {"config.json=dir", "config.json.bak=B"}},
    };
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new scene for each row keeps quarantined files of one row out of the next row's
        // summary.
        Scene scene;
        scene.place(row.primary, row.backup);
        const AdminConfigStore store(scene.dir);

        const AdminConfigStore::LoadResult result = store.load();

        // Fatal on a mismatch, because the std::get below throws when the variant holds another
        // case.
        ASSERT_EQ(result.index(), row.result);
        if (row.result == unavailable) {
            EXPECT_EQ(std::get<AdminConfigStore::Unavailable>(result).reason,
                      (scene.dir / row.text).string() + ": Is a directory");
        } else {
            // Results without a stored configuration, fresh and corruptStartedFactory, are
            // expected to give an empty name here.
            EXPECT_EQ(serverNameOf(result), row.text);
        }
        const std::optional<fs::path> quarantined = quarantinedOf(result);
        if (*row.quarantined == '\0') {
            EXPECT_FALSE(quarantined.has_value());
        } else {
            ASSERT_TRUE(quarantined.has_value());
            EXPECT_EQ(quarantined->parent_path(), scene.dir);
            EXPECT_EQ(scene.contentTag(*quarantined), "junk");
            // The quarantine name is built on the file name without its last extension:
            // config.json gives "config", while config.json.bak gives "config.json". The two stems
            // tell which of the files was moved aside.
            const std::string stem = std::string(row.quarantined) == "config.corrupt" ? "config" : "config.json";
            EXPECT_TRUE(isQuarantineName(quarantined->filename().string(), stem)) << *quarantined;
        }
        EXPECT_EQ(scene.summary(), sorted(row.after));
    }
}

// Separates the writes load() depends on from those it can do without. Failing to restore
// config.json makes the result unavailable, whereas failing to write the backup still returns the
// loaded configuration.
TEST(AdminConfigStoreLoad, FailedStepsGiveUnavailableExceptBackupUpkeep)
{
    struct Row {
        const char* name;
        FileState primary;
        FileState backup;
        // The file whose write is made to fail; reads and moves of it still work.
        const char* failingFile;
        ResultCase result;
        std::vector<std::string> after;
    };
    // Steps done before the failure are not rolled back. In "restoring a damaged file" the junk
    // has already been moved aside when writing config.json fails, so the folder ends with the
    // quarantined copy and backup B, and a later load can still recover from B.
    const std::vector<Row> rows = {
        {"restoring a missing file",
         FileState::missing,
         FileState::valid,
         "config.json",
         unavailable,
         {"config.json.bak=B"}},
        {"restoring a damaged file",
         FileState::corrupt,
         FileState::valid,
         "config.json",
         unavailable,
         {"config.corrupt=junk", "config.json.bak=B"}},
        {"refreshing the backup",
         FileState::valid,
         FileState::valid,
         "config.json.bak",
         loaded,
         {"config.json=P", "config.json.bak=B"}},
        {"replacing a damaged backup",
         FileState::valid,
         FileState::corrupt,
         "config.json.bak",
         loaded,
         {"config.json=P", "config.json.corrupt=junk"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.place(row.primary, row.backup);
        // The same path is used for the injected failure and for the expected reason below, so the
        // error must name the target that was being written.
        const AdminConfigStore store(scene.dir, "config.json", failingWritesTo(scene.dir / row.failingFile));

        const AdminConfigStore::LoadResult result = store.load();

        ASSERT_EQ(result.index(), row.result);
        if (row.result == unavailable) {
            EXPECT_EQ(std::get<AdminConfigStore::Unavailable>(result).reason,
                      (scene.dir / row.failingFile).string() + ": Input/output error");
        }
        EXPECT_EQ(scene.summary(), sorted(row.after));
    }
}

// A file where the folder belongs gives "Not a directory", which must not be taken for a missing
// configuration: a fresh result would invite a first save over a broken setup.
TEST(AdminConfigStoreLoad, RegularFileInPlaceOfTheFolderIsUnavailableAndTouchesNothing)
{
    Scene scene;
    const fs::path blocker = scene.dir / "Korvel Rudodivo Server";
    writeBytes(blocker, "a file, not a folder");
    const AdminConfigStore store(blocker);

    const AdminConfigStore::LoadResult result = store.load();

    ASSERT_TRUE(std::holds_alternative<AdminConfigStore::Unavailable>(result));
    EXPECT_EQ(std::get<AdminConfigStore::Unavailable>(result).reason,
              (blocker / "config.json").string() + ": Not a directory");
    // Neither cleanup nor quarantine may have moved or rewritten the blocking file.
    EXPECT_EQ(readBytes(blocker), "a file, not a folder");
}

// The limit is inclusive: maxSerializedBytes loads, one byte more is handled as damage and
// recovered from the backup. An empty file is damage too, not a missing file.
TEST(AdminConfigStoreLoad, SizeLimitAndEmptyFile)
{
    struct Row {
        const char* name;
        std::size_t primarySize;  // the P document padded with trailing blanks
        bool empty;
        ResultCase result;
    };
    const std::vector<Row> rows = {
        {"exactly the limit", AdminConfig::maxSerializedBytes, false, loaded},
        {"one byte over", AdminConfig::maxSerializedBytes + 1, false, recoveredFromBackup},
        {"empty", 0, true, recoveredFromBackup},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        std::string bytes;
        if (!row.empty) {
            bytes = scene.pBytes;
            // Trailing blanks are valid JSON whitespace, so the padded document still decodes and
            // size is the one thing that differs between the first two rows.
            bytes.resize(row.primarySize, ' ');
        }
        writeBytes(scene.primary(), bytes);
        writeBytes(scene.backup(), scene.bBytes);

        const AdminConfigStore::LoadResult result = AdminConfigStore(scene.dir).load();

        ASSERT_EQ(result.index(), row.result);
        if (row.result == loaded) {
            EXPECT_EQ(serverNameOf(result), "primary");
            // The padding survives in the backup, so load() copies the bytes it read instead of
            // encoding the configuration again.
            EXPECT_EQ(readBytes(scene.backup()), bytes);
        } else {
            EXPECT_EQ(serverNameOf(result), "backup");
            // The damaged file is kept whole: the oversized one has limit + 1 bytes in quarantine,
            // the empty one 0.
            EXPECT_EQ(fs::file_size(*quarantinedOf(result)), bytes.size());
        }
    }
}

// Migration happens in memory. The old document stays on disk until a save replaces it, and even
// then survives in the backup.
TEST(AdminConfigStoreLoad, LegacyFileIsMigratedAndCopiedToTheBackupByteForByte)
{
    Scene scene;
    const std::string legacy = testing::readFixture("legacy_config.json");
    ASSERT_FALSE(legacy.empty());
    writeBytes(scene.primary(), legacy);
    const AdminConfigStore store(scene.dir);

    const AdminConfigStore::LoadResult result = store.load();

    ASSERT_TRUE(std::holds_alternative<AdminConfigStore::Loaded>(result));
    const AdminConfig& config = std::get<AdminConfigStore::Loaded>(result).config;
    ASSERT_FALSE(config.users.empty());
    EXPECT_EQ(config.users[0].username, "jane doe");
    // An encoded copy of the migrated configuration would differ from these bytes and lose
    // whatever the old format held.
    EXPECT_EQ(readBytes(scene.backup()), legacy);
    EXPECT_EQ(fileMode(scene.backup()), 0600u);

    // Saving moves the previous contents of config.json, still the legacy bytes, into the backup
    // and puts N in their place.
    store.save(scene.n);
    EXPECT_EQ(readBytes(scene.primary()), scene.nBytes);
    EXPECT_EQ(readBytes(scene.backup()), legacy);
}

// Checks both conditions for removal: the name must be one the store itself generates for one of
// its two files, and no writer may hold the file locked.
TEST(AdminConfigStoreLoad, RemovesAbandonedTemporaryFilesButNotOnesBeingWritten)
{
    Scene scene;
    const AdminConfigStore store(scene.dir);
    const std::string abandonedPrimary = AdminConfigStore::temporaryFilename(store.primaryURL(), Uuid::random());
    const std::string abandonedBackup = AdminConfigStore::temporaryFilename(store.backupURL(), Uuid::random());
    const std::string beingWritten = AdminConfigStore::temporaryFilename(store.primaryURL(), Uuid::random());
    // Well-formed temporary name, but for a file that is not the store's.
    const std::string foreign = ".notes.txt.tmp-" + Uuid::random().uuidString();
    // Carries the store's prefix, but what follows is no UUID, so the name must not be matched by
    // prefix alone.
    const std::string notOurs = ".config.json.tmp-draft";
    for (const std::string& name : {abandonedPrimary, abandonedBackup, beingWritten, foreign, notOurs}) {
        writeBytes(scene.dir / name, "partial");
    }
    // A live writer holds its temporary file locked until the rename.
    const int held = ::open((scene.dir / beingWritten).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock locks belong to the open file description, not the process. The lock taken here
    // therefore blocks a separate open by the store even though both are in this test's process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Abandoned temporary files do not count as configuration: with neither real file present the
    // result is still fresh.
    EXPECT_TRUE(std::holds_alternative<AdminConfigStore::Fresh>(store.load()));

    EXPECT_EQ(folderNames(scene.dir), sorted({beingWritten, foreign, notOurs}));
    ::close(held);
}

// Fixes the exact name format with a given time and id. Colons in the time become hyphens, and the
// lower-case id comes out in upper case.
TEST(AdminConfigStoreLoad, QuarantineNames)
{
    // 2026-03-01T14:05:09Z
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772373909));
    const Uuid id = *Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const fs::path folder = "/data/Korvel Rudodivo Server";
    const struct {
        const char* file;
        const char* quarantined;
    } rows[] = {
        {"config.json", "config.corrupt-2026-03-01T14-05-09Z-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json"},
        {"config.json.bak", "config.json.corrupt-2026-03-01T14-05-09Z-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json"},
        {"settings", "settings.corrupt-2026-03-01T14-05-09Z-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json"},
    };
    // The last extension is dropped and ".json" is put at the end in all three rows, so even
    // "settings", which has no extension, gets one. The copy stays in the original's folder.
    for (const auto& row : rows) {
        EXPECT_EQ(AdminConfigStore::quarantineLocation(folder / row.file, when, id), folder / row.quarantined);
    }
}

// ---- save() ---------------------------------------------------------------------

TEST(AdminConfigStoreSave, EveryCombinationOfFileStates)
{
    struct Row {
        const char* name;
        FileState primary;
        FileState backup;
        std::vector<std::string> after;
    };
    // Follow what reaches the backup. A valid config.json is copied there before being replaced,
    // so "valid/corrupt" ends with P. Without one, a valid backup is left alone, so
    // "missing/valid" keeps B. With neither usable, N goes into both files, so a good copy exists
    // from the first save on. Damaged files are moved aside rather than overwritten.
    const std::vector<Row> rows = {
        {"valid/valid", FileState::valid, FileState::valid, {"config.json=N", "config.json.bak=P"}},
        {"valid/missing", FileState::valid, FileState::missing, {"config.json=N", "config.json.bak=P"}},
        {"valid/corrupt",
         FileState::valid,
         FileState::corrupt,
         {"config.json=N", "config.json.bak=P", "config.json.corrupt=junk"}},
        {"missing/valid", FileState::missing, FileState::valid, {"config.json=N", "config.json.bak=B"}},
        {"missing/missing", FileState::missing, FileState::missing, {"config.json=N", "config.json.bak=N"}},
        {"missing/corrupt",
         FileState::missing,
         FileState::corrupt,
         {"config.json=N", "config.json.bak=N", "config.json.corrupt=junk"}},
        {"corrupt/valid",
         FileState::corrupt,
         FileState::valid,
         {"config.corrupt=junk", "config.json=N", "config.json.bak=B"}},
        {"corrupt/missing",
         FileState::corrupt,
         FileState::missing,
         {"config.corrupt=junk", "config.json=N", "config.json.bak=N"}},
        {"corrupt/corrupt",
         FileState::corrupt,
         FileState::corrupt,
         {"config.corrupt=junk", "config.json=N", "config.json.bak=N", "config.json.corrupt=junk"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.place(row.primary, row.backup);
        const AdminConfigStore store(scene.dir);

        store.save(scene.n);

        EXPECT_EQ(scene.summary(), sorted(row.after));
        // The mode is checked on both files in each row, including a backup B that this save had
        // no reason to rewrite.
        EXPECT_EQ(fileMode(scene.primary()), 0600u);
        EXPECT_EQ(fileMode(scene.backup()), 0600u);
    }
}

// Loading must leave the disk as it was; it is the first save that creates the folder, its missing
// parent and both files.
TEST(AdminConfigStoreSave, FirstLaunchCreatesTheFolderAndBothFiles)
{
    Scene scene;
    const fs::path dir = scene.dir / "share" / "Korvel Rudodivo Server";
    const AdminConfigStore store(dir);

    EXPECT_TRUE(std::holds_alternative<AdminConfigStore::Fresh>(store.load()));
    // Checked between load and save, since after the save it could no longer be told which of them
    // made the folder.
    EXPECT_FALSE(fs::exists(dir));

    store.save(scene.n);

    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"config.json", "config.json.bak"}));
    EXPECT_EQ(readBytes(dir / "config.json"), scene.nBytes);
    EXPECT_EQ(readBytes(dir / "config.json.bak"), scene.nBytes);
    EXPECT_EQ(fileMode(dir / "config.json"), 0600u);
    EXPECT_EQ(fileMode(dir / "config.json.bak"), 0600u);
    // The round trip through the same store object shows that load() reads the disk again and that
    // what was saved decodes to an equal configuration.
    const AdminConfigStore::LoadResult reloaded = store.load();
    ASSERT_TRUE(std::holds_alternative<AdminConfigStore::Loaded>(reloaded));
    EXPECT_EQ(std::get<AdminConfigStore::Loaded>(reloaded).config, scene.n);
}

// The folder holding every password is the owner's alone whatever the
// umask; the folders made above it follow the umask; a folder that exists
// keeps its mode.
TEST(AdminConfigStoreSave, TheFolderIsMadeOwnerOnlyWhateverTheUmask)
{
    Scene scene;
    const fs::path share = scene.dir / "share";
    const fs::path dir = share / "Korvel Rudodivo Server";
    // A umask of 0 removes no bits, so a folder made with default permissions would come out as
    // 0777. The umask belongs to the whole process, hence the restore straight after the save.
    const mode_t previous = ::umask(0);
    AdminConfigStore(dir).save(scene.n);
    ::umask(previous);
    EXPECT_EQ(fileMode(dir), 0700u);
    // The parent takes the default mode, which shows that the 0700 above was requested for the
    // store's folder alone.
    EXPECT_EQ(fileMode(share), 0777u);

    const fs::path existing = scene.dir / "kept";
    fs::create_directory(existing);
    ::chmod(existing.c_str(), 0750);
    // createFolder() on an existing folder must succeed without tightening it: 0750 stays 0750
    // instead of becoming 0700.
    AdminConfigStore(existing).createFolder();
    EXPECT_EQ(fileMode(existing), 0750u);
}

// The first save finds no files and writes P to both; the second moves P into the backup and
// writes N. Were the backup refreshed after config.json, both files would end as N.
TEST(AdminConfigStoreSave, TwoSavesLeaveTheFirstInTheBackup)
{
    Scene scene;
    const AdminConfigStore store(scene.dir);

    store.save(scene.p);
    store.save(scene.n);

    EXPECT_EQ(scene.summary(), sorted({"config.json=N", "config.json.bak=P"}));
}

// The expected folder contents pin down the order inside save(): read both files, write the
// backup, then write config.json. At whatever point it stops, one complete configuration is still
// on disk.
TEST(AdminConfigStoreSave, FailuresStopAtTheFirstAndNameTheFile)
{
    struct Row {
        const char* name;
        FileState primary;
        FileState backup;
        const char* failingWrite;   // "" for none
        std::string expectedError;  // relative to the folder
        std::vector<std::string> after;
    };
    // In the two unreadable rows nothing has been written when the error comes. In "backup write"
    // the old P is still in config.json, and in "configuration write" P is in both files; N
    // reaches the disk in none of the rows.
    const std::vector<Row> rows = {
        {"unreadable configuration file",
         FileState::unreadable,
         FileState::valid,
         "",
         "config.json: Is a directory",
         {"config.json=dir", "config.json.bak=B"}},
        {"unreadable backup",
         FileState::valid,
         FileState::unreadable,
         "",
         "config.json.bak: Is a directory",
         {"config.json=P", "config.json.bak=dir"}},
        // A failed backup write leaves the configuration file untouched.
        {"backup write",
         FileState::valid,
         FileState::valid,
         "config.json.bak",
         "config.json.bak: Input/output error",
         {"config.json=P", "config.json.bak=B"}},
        // A failed configuration-file write leaves the backup refreshed.
        {"configuration write",
         FileState::valid,
         FileState::valid,
         "config.json",
         "config.json: Input/output error",
         {"config.json=P", "config.json.bak=P"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.place(row.primary, row.backup);
        // An empty failingWrite selects the store's normal writer, for rows where the file system
        // itself causes the failure.
        const AdminConfigStore store =
            *row.failingWrite == '\0'
                ? AdminConfigStore(scene.dir)
                : AdminConfigStore(scene.dir, "config.json", failingWritesTo(scene.dir / row.failingWrite));
        try {
            store.save(scene.n);
            ADD_FAILURE() << "save succeeded";
        } catch (const FileError& error) {
            // Appending the text to the folder as if it were a file name yields the full message:
            // folder / "config.json: Is a directory" is the path followed by the reason.
            EXPECT_EQ(error.description(), (scene.dir / row.expectedError).string());
        }
        EXPECT_EQ(scene.summary(), sorted(row.after));
    }
}

// The folder cannot be created because its parent is a regular file. The error has to name that
// parent, the thing the operator must change, rather than the deeper folder that was asked for.
TEST(AdminConfigStoreSave, RegularFileInPlaceOfTheFolderFails)
{
    Scene scene;
    const fs::path blocker = scene.dir / "share";
    writeBytes(blocker, "a file, not a folder");
    const AdminConfigStore store(blocker / "Korvel Rudodivo Server");

    try {
        store.save(scene.n);
        ADD_FAILURE() << "save succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), blocker);
        EXPECT_EQ(error.description(), blocker.string() + ": Not a directory");
    }
    EXPECT_EQ(folderNames(scene.dir), std::vector<std::string>{"share"});
}

// ---- Kept copies --------------------------------------------------------------------

// A file written by hand (0644) whose second account repeats the first's
// user name; the store's own writes never hold one.
std::string repeatedNameDocument()
{
    // The result is well-formed JSON that decodes with one account left out, so it exercises the
    // path between a clean load and a damaged file.
    nlohmann::json document = testing::minimalDocument();
    document["serverName"] = "hand-written";
    document["users"].push_back(testing::minimalUser("DDDDDDDD-DDDD-4DDD-8DDD-000000000002", "op"));
    return document.dump(2);
}

// The explicit chmod makes the mode 0644 whatever the umask is. Tests can then tell such a file
// from those the store writes, which are 0600.
void placeByHand(const fs::path& file, const std::string& bytes)
{
    writeBytes(file, bytes);
    ::chmod(file.c_str(), 0644);
}

// Every file in the folder but those named in `except`, by mode.
std::vector<std::string> modesBut(const fs::path& folder, const std::vector<std::string>& except)
{
    // Returns modes without names, so a caller can compare the list with n copies of "0600" and
    // thereby check the number of files as well.
    std::vector<std::string> modes;
    for (const std::string& name : folderNames(folder)) {
        if (std::find(except.begin(), except.end(), name) == except.end()) {
            // Four octal digits and the terminator need five bytes; "%04o" keeps the leading zero,
            // so 0600 prints as "0600".
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", fileMode(folder / name));
            modes.push_back(mode);
        }
    }
    return modes;
}

// Moving a file aside by renaming keeps its mode, so a damaged file that was 0644 would go on
// exposing its contents to other users. The test starts from 0644 and requires 0600 for the kept
// copies.
TEST(AdminConfigStoreKeptCopies, EveryDamagedFileMovedAsideIsOwnerOnlyWhateverItsMode)
{
    const struct {
        const char* name;
        FileState primary;
        FileState backup;
        // Counted after load(). For "corrupt/valid" these are the quarantined file, the restored
        // config.json and the backup, so 3.
        std::size_t kept;  // files in the folder
    } rows[] = {
        {"corrupt/valid", FileState::corrupt, FileState::valid, 3},
        {"corrupt/missing", FileState::corrupt, FileState::missing, 1},
        {"corrupt/corrupt", FileState::corrupt, FileState::corrupt, 2},
        {"missing/corrupt", FileState::missing, FileState::corrupt, 1},
        {"valid/corrupt", FileState::valid, FileState::corrupt, 3},
        {"missing/valid", FileState::missing, FileState::valid, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.place(row.primary, row.backup);
        // Must come before load(), which is expected to correct the mode. For a file that the row
        // leaves missing, chmod just fails and its result is ignored.
        for (const fs::path& file : {scene.primary(), scene.backup()}) {
            ::chmod(file.c_str(), 0644);
        }
        const AdminConfigStore store(scene.dir);

        store.load();

        // A good configuration file is the operator's and stays as it is
        // until the next save; everything the store wrote or kept is 0600.
        const std::vector<std::string> mine =
            row.primary == FileState::valid ? std::vector<std::string>{"config.json"} : std::vector<std::string>{};
        const std::vector<std::string> modes = modesBut(scene.dir, mine);
        // The operator's own file is subtracted from the count: "valid/corrupt" has 3 files, one
        // of them skipped, so two entries of "0600" are expected.
        EXPECT_EQ(modes, std::vector<std::string>(row.kept - mine.size(), "0600"));
        store.save(scene.n);
        // The save replaces config.json with a file of the store's own, so the exception made
        // above no longer applies.
        EXPECT_EQ(modesBut(scene.dir, {}), std::vector<std::string>(folderNames(scene.dir).size(), "0600"));
    }
}

// A partly loaded file still holds an account that the next save would drop for good. The backup
// protects it for one save only, so a separate copy is made at the moment of overwriting.
TEST(AdminConfigStoreKeptCopies, AFileThatLoadingLeftSomethingOutOfIsKeptOnceBeforeItIsWrittenOver)
{
    Scene scene;
    const std::string handWritten = repeatedNameDocument();
    placeByHand(scene.primary(), handWritten);
    const AdminConfigStore store(scene.dir);

    const AdminConfigStore::LoadResult result = store.load();
    ASSERT_TRUE(std::holds_alternative<AdminConfigStore::Loaded>(result));
    const AdminConfigStore::Loaded& loaded = std::get<AdminConfigStore::Loaded>(result);
    EXPECT_EQ(loaded.config.users.size(), 1u);
    // The message identifies the account by name and id, because the name alone would also fit the
    // earlier account that was kept.
    EXPECT_EQ(loaded.leftOut.named(), std::vector<std::string>{"account \"op\" (id DDDDDDDD-DDDD-4DDD-8DDD-"
                                                               "000000000002): an earlier account has this user name"});
    // Loading writes nothing over the file: nothing is kept yet.
    EXPECT_EQ(folderNames(scene.dir), (std::vector<std::string>{"config.json", "config.json.bak"}));

    store.save(scene.n);
    std::vector<std::string> names = folderNames(scene.dir);
    ASSERT_EQ(names.size(), 3u);
    // Names are compared in sorted order, and "config.as-loaded-" sorts before "config.json", so
    // the kept copy is at index 0.
    EXPECT_TRUE(testing::isKeptCopyName(names[0], "config", ".as-loaded-")) << names[0];
    EXPECT_EQ(readBytes(scene.dir / names[0]), handWritten);
    EXPECT_EQ(fileMode(scene.dir / names[0]), 0600u);

    // The next save finds a file it wrote itself: nothing more is kept,
    // though the backup no longer holds the hand-written file.
    store.save(scene.p);
    // Equal name lists mean that the same single copy is still there: a second one would carry
    // another id.
    EXPECT_EQ(folderNames(scene.dir), names);
    // The hand-written bytes were in the backup after the first save and have now been pushed out
    // by N, which leaves the kept copy as their last place.
    EXPECT_EQ(readBytes(scene.backup()), scene.nBytes);
    EXPECT_EQ(readBytes(scene.dir / names[0]), handWritten);
}

// load() quarantines the junk and restores config.json from the hand-written backup, so both files
// then hold the same incomplete-loading bytes. The next save must still recognise them and keep
// one copy, not one per file.
TEST(AdminConfigStoreKeptCopies, ABackupThatLoadingLeftSomethingOutOfIsKeptOnceCopiedIntoTheFile)
{
    Scene scene;
    const std::string handWritten = repeatedNameDocument();
    writeBytes(scene.primary(), scene.junk);
    placeByHand(scene.backup(), handWritten);
    const AdminConfigStore store(scene.dir);

    const AdminConfigStore::LoadResult result = store.load();
    ASSERT_TRUE(std::holds_alternative<AdminConfigStore::RecoveredFromBackup>(result));
    // The left-out account is reported for a recovery as well, not just for a plain load.
    EXPECT_EQ(std::get<AdminConfigStore::RecoveredFromBackup>(result).leftOut.count(), 1u);

    store.save(scene.n);
    // The folder also contains the quarantined junk, so the copies are picked by their name marker
    // and counted.
    std::size_t kept = 0;
    for (const std::string& name : folderNames(scene.dir)) {
        if (testing::isKeptCopyName(name, "config", ".as-loaded-")) {
            ++kept;
            EXPECT_EQ(readBytes(scene.dir / name), handWritten);
            EXPECT_EQ(fileMode(scene.dir / name), 0600u);
        }
    }
    EXPECT_EQ(kept, 1u);
}

// If the copy cannot be made, save() has to stop before it touches either file; going on would
// destroy the data the copy was meant to protect.
TEST(AdminConfigStoreKeptCopies, AFailedKeepWritesNothingOver)
{
    Scene scene;
    const std::string handWritten = repeatedNameDocument();
    placeByHand(scene.primary(), handWritten);
    writeBytes(scene.backup(), scene.bBytes);
    const AdminConfigStore store(scene.dir, AdminConfigStore::defaultFilename,
                                 [](std::string_view bytes, const fs::path& target) {
                                     // Fails just the write of the kept copy. Other writes go
                                     // through, so if save() carried on after the failure, the
                                     // changed files would show it.
                                     if (target.filename().string().find(".as-loaded-") != std::string::npos) {
                                         throw FileError(FileError::Kind::fileWriteOutOfSpace, ENOSPC, target);
                                     }
                                     AdminConfigStore::writeOwnerOnly(bytes, target);
                                 });

    EXPECT_THROW(store.save(scene.n), FileError);
    EXPECT_EQ(readBytes(scene.primary()), handWritten);
    // B still being here proves that the copy is made before the backup is refreshed, not merely
    // before config.json is replaced.
    EXPECT_EQ(readBytes(scene.backup()), scene.bBytes);
}

// Same layout as the quarantine names, with a different marker, so a file that loaded in part can
// be told from a damaged one by its name.
TEST(AdminConfigStoreKeptCopies, AsLoadedNames)
{
    // 2026-03-01T14:05:09Z
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772373909));
    const Uuid id = *Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const fs::path folder = "/data/Korvel Rudodivo Server";
    EXPECT_EQ(AdminConfigStore::asLoadedLocation(folder / "config.json", when, id),
              folder / "config.as-loaded-2026-03-01T14-05-09Z-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json");
}

// ---- File primitives --------------------------------------------------------------

TEST(AdminConfigStoreWrite, OwnerOnlyWhateverTheUmaskAndReplacesTheTarget)
{
    Scene scene;
    const fs::path target = scene.dir / "snapshot.json";
    // An existing target with looser permissions: writing into it in place would leave it at 0644.
    writeBytes(target, "old contents");
    ::chmod(target.c_str(), 0644);
    // The length is given because a plain C string would end at the embedded zero after 6
    // characters. The 14 bytes are 6 + 1 + 5 + 1 + 1, and they show that the writer handles
    // arbitrary data, not just text.
    const std::string bytes("binary\0bytes\n\xff", 14);
    // 0277 is the hard case: creating a file as 0600 under it gives 0400, so the final mode cannot
    // come from the creation mode alone. With 0 nothing is masked, which would reveal a creation
    // mode that is too wide.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        AdminConfigStore::writeOwnerOnly(bytes, target);
        ::umask(previous);

        EXPECT_EQ(readBytes(target), bytes);
        EXPECT_EQ(fileMode(target), 0600u);
        // The new contents go through a temporary file in the same folder, which must be gone once
        // the target has been replaced.
        EXPECT_EQ(folderNames(scene.dir), std::vector<std::string>{"snapshot.json"});
    }
}

// Covers a failure before the temporary file exists and one after it is complete. In both cases
// the error is reported against the target the caller asked for, not against the temporary name.
TEST(AdminConfigStoreWrite, FailuresAreWriteUnknownAndLeaveNoTemporaryFile)
{
    Scene scene;
    writeBytes(scene.dir / "plain", "x");
    fs::create_directory(scene.dir / "occupied");
    // The file inside lets the last check show that a failed rename left the folder's contents
    // alone.
    writeBytes(scene.dir / "occupied" / "inside", "x");
    const struct {
        const char* name;
        fs::path target;
        const char* reason;
    } rows[] = {
        // The temporary file cannot be created.
        {"missing folder", scene.dir / "absent" / "out.json", "No such file or directory"},
        {"file in place of the folder", scene.dir / "plain" / "out.json", "Not a directory"},
        // The rename fails.
        {"folder in place of the target", scene.dir / "occupied", "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            AdminConfigStore::writeOwnerOnly("{}", row.target);
            ADD_FAILURE() << "write succeeded";
        } catch (const FileError& error) {
            // Even the missing folder gives fileWriteUnknown here, so callers of writeOwnerOnly
            // cannot tell it apart by kind; the system's reason is in the description.
            EXPECT_EQ(error.kind(), FileError::Kind::fileWriteUnknown);
            EXPECT_EQ(error.path(), row.target);
            EXPECT_EQ(error.description(), row.target.string() + ": " + row.reason);
        }
        // Also shows that writeOwnerOnly does not create a missing parent: "absent" is not in the
        // list.
        EXPECT_EQ(folderNames(scene.dir), (std::vector<std::string>{"occupied", "plain"}));
        EXPECT_EQ(folderNames(scene.dir / "occupied"), std::vector<std::string>{"inside"});
    }
}

// The read accepts up to and including maxSerializedBytes and reports one byte more as an error
// instead of returning shortened data. An empty file is a successful read; rejecting it is left to
// decoding.
TEST(AdminConfigStoreRead, BoundedReadKindsAndLimit)
{
    Scene scene;
    writeBytes(scene.dir / "empty", "");
    writeBytes(scene.dir / "limit", std::string(AdminConfig::maxSerializedBytes, 'x'));
    writeBytes(scene.dir / "over", std::string(AdminConfig::maxSerializedBytes + 1, 'x'));
    fs::create_directory(scene.dir / "folder");

    EXPECT_EQ(AdminConfigStore::readBoundedData(scene.dir / "empty"), "");
    EXPECT_EQ(AdminConfigStore::readBoundedData(scene.dir / "limit").size(), AdminConfig::maxSerializedBytes);

    // A missing file needs a kind of its own, since load() treats it as a normal starting state. A
    // folder has no specific kind and falls under fileReadUnknown, with the reason still in the
    // text.
    const struct {
        const char* name;
        FileError::Kind kind;
        const char* reason;
    } failures[] = {
        {"over", FileError::Kind::fileReadTooLarge, "File too large"},
        {"absent", FileError::Kind::fileReadNoSuchFile, "No such file or directory"},
        {"folder", FileError::Kind::fileReadUnknown, "Is a directory"},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        try {
            AdminConfigStore::readBoundedData(scene.dir / row.name);
            ADD_FAILURE() << "read succeeded";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.description(), (scene.dir / row.name).string() + ": " + row.reason);
        }
    }
}

// The same errno maps to different kinds depending on direction: ENOENT is fileReadNoSuchFile when
// reading and fileNoSuchFile when writing.
TEST(FileErrorTest, KindsOfSystemErrors)
{
    EXPECT_EQ(FileError::fromReading(ENOENT, "f").kind(), FileError::Kind::fileReadNoSuchFile);
    EXPECT_EQ(FileError::fromWriting(ENOENT, "f").kind(), FileError::Kind::fileNoSuchFile);
    // isNoSuchFile() covers both of those kinds, so a caller need not know which operation failed.
    EXPECT_TRUE(FileError::fromReading(ENOENT, "f").isNoSuchFile());
    EXPECT_TRUE(FileError::fromWriting(ENOENT, "f").isNoSuchFile());
    EXPECT_EQ(FileError::fromReading(EACCES, "f").kind(), FileError::Kind::fileReadNoPermission);
    EXPECT_EQ(FileError::fromWriting(EACCES, "f").kind(), FileError::Kind::fileWriteNoPermission);
    EXPECT_EQ(FileError::fromWriting(ENOSPC, "f").kind(), FileError::Kind::fileWriteOutOfSpace);
    EXPECT_EQ(FileError::fromWriting(EROFS, "f").kind(), FileError::Kind::fileWriteVolumeReadOnly);
    // EIO has no kind of its own when writing and falls back to fileWriteUnknown, the kind that
    // failingWritesTo throws.
    EXPECT_EQ(FileError::fromWriting(EIO, "f").kind(), FileError::Kind::fileWriteUnknown);
    EXPECT_EQ(FileError::fromReading(EACCES, "/a/config.json").description(), "/a/config.json: Permission denied");
    // errorDescription takes an exception_ptr and recovers the FileError text from it, so errors
    // handed over by background operations read like thrown ones.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(FileError::fromReading(EIO, "/a"))), "/a: Input/output error");
    // A null pointer means no error and gives an empty text, so a completion's error can be passed
    // on without checking it first.
    EXPECT_EQ(errorDescription(nullptr), "");
}

}  // namespace
}  // namespace rudodivo
