// With no JACK server to reach (and, on most build machines, no sound card),
// PortAudio's start-up makes the JACK client library and ALSA complain; those
// lines belong in the log at debug level, never on the operator's terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "audio/port_audio_devices.h"
#include "support/file_bytes.h"
#include "support/scoped_environment.h"
#include "support/scoped_log_sink.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

// Standard error sent to a file for the guard's lifetime.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path)
        : saved_(::dup(STDERR_FILENO)), file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
        ::dup2(file_, STDERR_FILENO);
    }
    ~StandardErrorToFile()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(file_);
    }
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

private:
    int saved_;
    int file_;
};

TEST(SoundLibraryMessages, AMissingJackServerIsLoggedAtDebugLevelAndNothingReachesStandardError)
{
    std::mutex mutex;
    std::vector<LogRecord> records;
    const testing::ScopedLogSink sink([&](const LogRecord& record) {
        const std::lock_guard guard(mutex);
        records.push_back(record);
    });
    // A server name nobody runs, and no server started on demand.
    const mixtest::ScopedEnvironment server("JACK_DEFAULT_SERVER", "rudodivo-nobody-" + std::to_string(::getpid()));
    const mixtest::ScopedEnvironment noStart("JACK_NO_START_SERVER", "1");
    const testing::ScratchDirectory scratch;
    const std::string stderrPath = (scratch.path() / "stderr").string();
    {
        const StandardErrorToFile redirect(stderrPath);
        const PortAudioLibrary library;
        EXPECT_EQ(library.status(), 0);
    }
    EXPECT_EQ(testing::readBytes(stderrPath), "");
    const std::lock_guard guard(mutex);
    bool sawJack = false;
    for (const LogRecord& record : records) {
        EXPECT_EQ(record.level, LogLevel::debug) << record.message;
        EXPECT_EQ(record.category, "audio");
        sawJack = sawJack || record.message.rfind("JACK: ", 0) == 0;
    }
    EXPECT_TRUE(sawJack);
}

}  // namespace
}  // namespace rudodivo
