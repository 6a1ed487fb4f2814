#pragma once

// rudodivo-server --headless in a scratch home: its data, configuration and
// runtime folders there, standard output and error into server.out (or
// standard output into a descriptor the test gives), no real-time tick.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"

namespace rudodivo::testing {

class HeadlessServerProcess {
public:
    explicit HeadlessServerProcess(std::filesystem::path home) : home_(std::move(home)) {}

    std::filesystem::path data() const { return home_ / "Korvel Rudodivo Server"; }
    std::filesystem::path journalFile() const { return data() / "Logs" / "server.log"; }
    std::filesystem::path outputFile() const { return home_ / "server.out"; }
    std::string journal() const { return readBytes(journalFile()); }
    std::string output() const { return readBytes(outputFile()); }

    bool spawn(std::vector<std::string> extraEnvironment = {}, int outputFd = -1)
    {
        std::vector<std::string> environment{"XDG_DATA_HOME=" + home_.string(), "XDG_CONFIG_HOME=" + home_.string(),
                                             "XDG_RUNTIME_DIR=" + home_.string(), "KORVEL_TICK_RT=off"};
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        return process_.spawn({RUDODIVO_SERVER, "--headless"}, environment, outputFile().string(), outputFd);
    }

    bool journalShows(const std::string& part) const
    {
        return eventually([&] { return journal().find(part) != std::string::npos; });
    }
    bool started() const { return journalShows("[ENGINE STARTED]"); }

    // Sends `signal` and waits for the end; the wait status, or none.
    std::optional<int> stop(int signal = SIGTERM)
    {
        ::kill(process_.pid(), signal);
        return process_.wait(std::chrono::seconds(20));
    }
    std::optional<int> waitForExit(std::chrono::milliseconds patience) { return process_.wait(patience); }
    bool running() { return process_.running(); }

private:
    std::filesystem::path home_;
    ChildProcess process_;
};

}  // namespace rudodivo::testing
