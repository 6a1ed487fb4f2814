#include "server/known_hosts_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/decoding_error.h"
#include "config/file_error.h"
#include "server/known_hosts_keeper.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace known_hosts_file_test_cases {

mode_t modeOf(const std::filesystem::path& file)
{
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

const KnownHostsFile twoHosts{{{"192.0.2.7", 1'766'000'000}, {"fe80::1%eth0", 1'766'000'100}}};

TEST(KnownHostsFile, IsCompactWithItsKeysSortedAndReadsBackTheSame)
{
    const std::string text = R"({"endpoints":[],"hosts":[{"at":1766000000,"host":"192.0.2.7"},)"
                             R"({"at":1766000100,"host":"fe80::1%eth0"}]})";
    EXPECT_EQ(twoHosts.encoded(), text);
    EXPECT_EQ(KnownHostsFile::decode(text), twoHosts);
    EXPECT_EQ(KnownHostsFile().encoded(), R"({"endpoints":[],"hosts":[]})");
    const KnownHostsFile withEndpoints{
        {{"192.0.2.7", 1'766'000'000}},
        {{"::ffff:192.0.2.7.49152", 1'766'000'000}, {"fe80::1%eth0.4000", 1'766'000'100}}};
    const std::string endpointsText =
        R"({"endpoints":[{"at":1766000000,"endpoint":"::ffff:192.0.2.7.49152"},)"
        R"({"at":1766000100,"endpoint":"fe80::1%eth0.4000"}],"hosts":[{"at":1766000000,"host":"192.0.2.7"}]})";
    EXPECT_EQ(withEndpoints.encoded(), endpointsText);
    EXPECT_EQ(KnownHostsFile::decode(endpointsText), withEndpoints);
    // A file written before endpoints were kept, or with them null, has none.
    EXPECT_EQ(KnownHostsFile::decode(R"({"hosts":[{"at":1766000000,"host":"192.0.2.7"}]})"),
              (KnownHostsFile{{{"192.0.2.7", 1'766'000'000}}, {}}));
    EXPECT_EQ(KnownHostsFile::decode(R"({"endpoints":null,"hosts":[]})"), KnownHostsFile{});
    // Members it does not know are left aside.
    EXPECT_EQ(KnownHostsFile::decode(R"({"v":2,"hosts":[{"host":"192.0.2.7","at":1766000000,"x":null}]})"),
              (KnownHostsFile{{{"192.0.2.7", 1'766'000'000}}}));
}

TEST(KnownHostsFile, ADamagedFileIsRefusedWhole)
{
    struct Case {
        const char* what;
        std::string text;
        std::string path;
    };
    const std::string longest(KnownHostsFile::maxHostBytes, '1');
    const Case cases[] = {
        {"not JSON", "{\"hosts\":[", ""},
        {"empty", "", ""},
        {"a list", "[]", ""},
        {"no hosts", "{}", ""},
        {"hosts not a list", R"({"hosts":{}})", "hosts"},
        {"a host not an object", R"({"hosts":["192.0.2.7"]})", "hosts[0]"},
        {"no host text", R"({"hosts":[{"at":1}]})", "hosts[0]"},
        {"no time", R"({"hosts":[{"host":"192.0.2.7"}]})", "hosts[0]"},
        {"an empty host", R"({"hosts":[{"at":1,"host":""}]})", "hosts[0].host"},
        {"a host too long", R"({"hosts":[{"at":1,"host":")" + longest + R"(1"}]})", "hosts[0].host"},
        {"a space in the host", R"({"hosts":[{"at":1,"host":"192.0.2.7 "}]})", "hosts[0].host"},
        {"a slash in the host", R"({"hosts":[{"at":1,"host":"../x"}]})", "hosts[0].host"},
        {"a time before 1970", R"({"hosts":[{"at":-1,"host":"192.0.2.7"}]})", "hosts[0].at"},
        {"a time with a fraction", R"({"hosts":[{"at":1.5,"host":"192.0.2.7"}]})", "hosts[0].at"},
        {"a time as text", R"({"hosts":[{"at":"1","host":"192.0.2.7"}]})", "hosts[0].at"},
        {"a second entry damaged", R"({"hosts":[{"at":1,"host":"192.0.2.7"},{"at":1,"host":7}]})", "hosts[1].host"},
        {"endpoints not a list", R"({"endpoints":{},"hosts":[]})", "endpoints"},
        {"an endpoint not an object", R"({"endpoints":["192.0.2.7:1"],"hosts":[]})", "endpoints[0]"},
        {"no endpoint text", R"({"endpoints":[{"at":1}],"hosts":[]})", "endpoints[0]"},
        {"an endpoint too long", R"({"endpoints":[{"at":1,"endpoint":")" + longest + R"(.123456"}],"hosts":[]})",
         "endpoints[0].endpoint"},
        {"a slash in the endpoint", R"({"endpoints":[{"at":1,"endpoint":"../x"}],"hosts":[]})",
         "endpoints[0].endpoint"},
        {"an endpoint's time before 1970", R"({"endpoints":[{"at":-1,"endpoint":"192.0.2.7:1"}],"hosts":[]})",
         "endpoints[0].at"},
        {"endpoints without hosts", R"({"endpoints":[]})", ""},
    };
    for (const Case& c : cases) {
        try {
            KnownHostsFile::decode(c.text);
            ADD_FAILURE() << c.what << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.what;
        }
    }
    // The longest host is read, and the longest endpoint.
    EXPECT_EQ(KnownHostsFile::decode(R"({"hosts":[{"at":1,"host":")" + longest + R"("}]})").hosts.size(), 1u);
    EXPECT_EQ(KnownHostsFile::decode(R"({"endpoints":[{"at":1,"endpoint":")" + longest + R"(.12345"}],"hosts":[]})")
                  .endpoints.size(),
              1u);
}

TEST(KnownHostsFile, HoldsAtMostAFullMemoryOfHostsAndOfEndpoints)
{
    KnownHostsFile full;
    for (size_t i = 0; i < KnownHostsFile::maxHosts; ++i)
        full.hosts.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1'766'000'000});
    for (size_t i = 0; i < KnownHostsFile::maxEndpoints; ++i)
        full.endpoints.push_back({"10.0.0.1:" + std::to_string(1000 + i), 1'766'000'000});
    EXPECT_EQ(full.hosts.size(), 4096u);
    EXPECT_EQ(full.endpoints.size(), 4096u);
    EXPECT_EQ(KnownHostsFile::decode(full.encoded()), full);
    KnownHostsFile hostTooMany = full;
    hostTooMany.hosts.push_back({"10.99.0.1", 1'766'000'000});
    EXPECT_THROW(KnownHostsFile::decode(hostTooMany.encoded()), DecodingError);
    full.endpoints.push_back({"10.99.0.1:1000", 1'766'000'000});
    EXPECT_THROW(KnownHostsFile::decode(full.encoded()), DecodingError);
}

TEST(KnownHostsFile, AFullFileOfTheLongestEntriesIsReadFromDisk)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    // Every host and endpoint as long as may be: IPv6 with an interface
    // name, and five digits of port.
    const std::string longHost(KnownHostsFile::maxHostBytes - 4, 'f');
    KnownHostsFile full;
    for (size_t i = 0; i < KnownHostsFile::maxHosts; ++i)
        full.hosts.push_back({longHost + std::to_string(1000 + i), 1'766'000'000});
    for (size_t i = 0; i < KnownHostsFile::maxEndpoints; ++i)
        full.endpoints.push_back({longHost + std::to_string(1000 + i) + ".65535", 1'766'000'000});
    full.write(file);
    EXPECT_EQ(KnownHostsFile::read(file), full);
}

TEST(KnownHostsFile, IsWrittenOwnerOnlyAndReadBackFromDisk)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    writeText(file, "old");
    ::chmod(file.c_str(), 0644);
    twoHosts.write(file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(KnownHostsFile::read(file), twoHosts);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(KnownHostsFile, AMissingOrOversizedFileIsAFileError)
{
    testing::ScratchDirectory scratch;
    try {
        KnownHostsFile::read(scratch.path() / "none.json");
        ADD_FAILURE() << "a missing file was read";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.isNoSuchFile());
    }
    const auto large = scratch.path() / "large.json";
    writeText(large, std::string(1024 * 1024, ' '));
    try {
        KnownHostsFile::read(large);
        ADD_FAILURE() << "a file of 1 MiB was read";
    } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileError::Kind::fileReadTooLarge);
    }
}

TEST(KnownHostsKeeper, ConvertsEngineSecondsToSecondsSince1970AndBack)
{
    // Engine second 500 is 1,766,000,000 s since 1970; the file lists the
    // hosts oldest first.
    // A host the file could not hold (so that it would be refused whole) is
    // left out.
    const KnownHostsFile file = KnownHostsKeeper::fileOf(
        KnownHosts::Notes{{{"192.0.2.8", 480.25}, {"fe80::1%odd name", 490}, {"192.0.2.7", -99.5}},
                          {{"192.0.2.8:4000", 490}, {"192.0.2.8 4001", 490}, {"192.0.2.7:4000", 10}}},
        500, 1'766'000'000);
    EXPECT_EQ(file, (KnownHostsFile{{{"192.0.2.7", 1'765'999'400}, {"192.0.2.8", 1'765'999'980}},
                                    {{"192.0.2.7:4000", 1'765'999'510}, {"192.0.2.8:4000", 1'765'999'990}}}));
    // A second run whose clock reads 2 at 1,766,000,100 s: a note from the
    // future (the wall clock was set back) counts as made now.
    const KnownHostsFile back{{{"192.0.2.7", 1'765'999'400}, {"192.0.2.9", 1'766'000'200}},
                              {{"192.0.2.7:4000", 1'765'999'510}, {"192.0.2.9:4000", 1'766'000'200}}};
    EXPECT_EQ(KnownHostsKeeper::notesOf(back, 2, 1'766'000'100),
              (KnownHosts::Notes{{{"192.0.2.7", -698}, {"192.0.2.9", 2}},
                                 {{"192.0.2.7:4000", -588}, {"192.0.2.9:4000", 2}}}));
}

TEST(KnownHostsKeeper, RefusesADamagedFileOnceAndReplacesItAtTheNextSave)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    writeText(file, R"({"hosts":[{"at":1766000000,"host":"192.0.2.7"})");
    KnownHostsKeeper keeper(file);
    EXPECT_EQ(keeper.restore(0, 1'766'000'100), KnownHosts::Notes{});
    EXPECT_EQ(keeper.figures(), (KnownHostsKeeper::Figures{0, 1, 0, 0}));
    keeper.savedAt(0);
    EXPECT_FALSE(keeper.needsSave(0));
    EXPECT_TRUE(keeper.needsSave(1));
    keeper.save(KnownHosts::Notes{{{"192.0.2.8", -10}}, {{"192.0.2.8:4000", -10}}}, 1, 0, 1'766'000'100);
    EXPECT_FALSE(keeper.needsSave(1));
    const KnownHostsFile saved{{{"192.0.2.8", 1'766'000'090}}, {{"192.0.2.8:4000", 1'766'000'090}}};
    EXPECT_EQ(KnownHostsFile::read(file), saved);
    EXPECT_EQ(keeper.figures(), (KnownHostsKeeper::Figures{0, 1, 1, 0}));
    // Notes copied before those saved (by the other writer) are not written
    // over them.
    keeper.save({}, 0, 0, 1'766'000'100);
    EXPECT_EQ(KnownHostsFile::read(file), saved);
    EXPECT_EQ(keeper.figures(), (KnownHostsKeeper::Figures{0, 1, 1, 0}));
    // The next run reads it.
    KnownHostsKeeper next(file);
    EXPECT_EQ(next.restore(5, 1'766'000'200), (KnownHosts::Notes{{{"192.0.2.8", -105}}, {{"192.0.2.8:4000", -105}}}));
    EXPECT_EQ(next.figures(), (KnownHostsKeeper::Figures{1, 0, 0, 0}));
}

TEST(KnownHostsKeeper, NotesADayOldWhenReadAreNeitherGivenNorCountedAsRestored)
{
    // Read at 1,766,000,000 s: hosts and endpoints noted two days and one
    // day before are forgotten, as the engine would forget them at once;
    // those noted a day less a second and an hour before are given, and the
    // hosts among them counted.
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    writeText(file, R"({"endpoints":[{"at":1765827200,"endpoint":"192.0.2.7:40000"},)"
                    R"({"at":1765913600,"endpoint":"192.0.2.8:40000"},{"at":1765913601,"endpoint":"192.0.2.9:40000"},)"
                    R"({"at":1765996400,"endpoint":"198.51.100.1:40000"}],)"
                    R"("hosts":[{"at":1765827200,"host":"192.0.2.7"},{"at":1765913600,"host":"192.0.2.8"},)"
                    R"({"at":1765913601,"host":"192.0.2.9"},{"at":1765996400,"host":"198.51.100.1"}]})");
    KnownHostsKeeper keeper(file);
    EXPECT_EQ(keeper.restore(10, 1'766'000'000),
              (KnownHosts::Notes{{{"192.0.2.9", -86'389}, {"198.51.100.1", -3590}},
                                 {{"192.0.2.9:40000", -86'389}, {"198.51.100.1:40000", -3590}}}));
    EXPECT_EQ(keeper.figures(), (KnownHostsKeeper::Figures{2, 0, 0, 0}));
}

TEST(KnownHostsKeeper, AMissingFileIsNoRefusalAndAFailedSaveIsCountedAndTriedAgain)
{
    testing::ScratchDirectory scratch;
    KnownHostsKeeper keeper(scratch.path() / "missing-folder" / KnownHostsFile::filename);
    EXPECT_EQ(keeper.restore(0, 1'766'000'000), KnownHosts::Notes{});
    keeper.save(KnownHosts::Notes{{{"192.0.2.8", 0}}, {}}, 1, 0, 1'766'000'000);
    EXPECT_EQ(keeper.figures(), (KnownHostsKeeper::Figures{0, 0, 0, 1}));
    EXPECT_TRUE(keeper.needsSave(1));
    // Without a file nothing is read, written or due.
    KnownHostsKeeper inMemory(std::nullopt);
    EXPECT_FALSE(inMemory.needsSave(1));
    EXPECT_EQ(inMemory.restore(0, 1'766'000'000), KnownHosts::Notes{});
}

}  // namespace known_hosts_file_test_cases
}  // namespace rudodivo
