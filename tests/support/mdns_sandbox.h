#pragma once

// A private multicast-DNS world for the advertisement tests: the calling
// thread moves into a network namespace of its own (loopback up and
// multicast-capable, optionally a veth pair), where a private D-Bus daemon
// (own configuration, own socket) and an Avahi daemon (own configuration,
// own /run in a mount namespace of its own) run as this test's children.
// DBUS_SYSTEM_BUS_ADDRESS points at the private bus while the sandbox lives.
// Nothing touches the host's network, its buses or its daemons, and every
// sandbox is unique to its process, so tests may run side by side.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;
// libdbus reads the bus addresses from the environment once per process;
// shutting it down (with no connection open) makes it read them again.
extern "C" void dbus_shutdown(void);

namespace rudodivo::testing {

// Sets (or with none, unsets) DBUS_SYSTEM_BUS_ADDRESS for this process's
// next bus connection.
inline void pointSystemBusAt(const std::optional<std::string>& address)
{
    if (address) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    dbus_shutdown();
}

inline std::optional<std::string> systemBusAddress()
{
    const char* value = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Runs a program to its end (or kills it after `patience`); its stdout.
inline std::string runCapturing(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const std::string& logPath, std::chrono::milliseconds patience)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "";
    }
    ChildProcess child;
    const bool started = child.spawn(argv, environment, logPath, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string output;
    if (started) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        char buffer[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd watched{pipeFds[0], POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    child.terminate();
    return output;
}

inline bool runQuietly(const std::vector<std::string>& argv, const std::string& logPath)
{
    ChildProcess child;
    if (!child.spawn(argv, {}, logPath)) {
        return false;
    }
    const auto status = child.wait(std::chrono::seconds(10));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class MdnsSandbox {
public:
    struct Settings {
        // Interfaces Avahi may use besides lo.
        std::vector<std::string> extraInterfaces;
        // Commands (argv, full program path filled in) run in the namespace
        // after lo is up, e.g. to make a veth pair.
        std::vector<std::vector<std::string>> networkSetup;
        // Without the bus there is no Avahi daemon either.
        bool withBus = true;
        bool withAvahi = true;

        // A namespace with no bus and no daemon, only a veth pair `name` and
        // `peer`, both up, with `addresses` ("10.77.0.1/24") on `name`.
        static Settings vethPair(const std::string& name, const std::string& peer,
                                 const std::vector<std::string>& addresses)
        {
            Settings settings;
            settings.withBus = false;
            settings.networkSetup.push_back({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
            for (const auto& address : addresses) {
                settings.networkSetup.push_back({"ip", "addr", "add", address, "dev", name});
            }
            settings.networkSetup.push_back({"ip", "link", "set", name, "up"});
            settings.networkSetup.push_back({"ip", "link", "set", peer, "up"});
            return settings;
        }
    };

    MdnsSandbox() = default;
    MdnsSandbox(const MdnsSandbox&) = delete;
    MdnsSandbox& operator=(const MdnsSandbox&) = delete;
    ~MdnsSandbox() { stop(); }

    // "" when the sandbox runs; otherwise why it cannot run here.
    std::string start(const Settings& settings)
    {
        const std::string dbusDaemon = findProgram("dbus-daemon");
        const std::string avahiDaemon = findProgram("avahi-daemon");
        const std::string ip = findProgram("ip");
        const std::string unshare = findProgram("unshare");
        avahiBrowse_ = findProgram("avahi-browse");
        if (ip.empty()) {
            return "ip is not installed";
        }
        if (settings.withBus &&
            (dbusDaemon.empty() || avahiDaemon.empty() || unshare.empty() || avahiBrowse_.empty())) {
            return "dbus-daemon, avahi-daemon, avahi-browse or unshare is not installed";
        }
        char pattern[] = "/tmp/korvel-mdns-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return std::string("no temporary folder: ") + std::strerror(errno);
        }
        dir_ = pattern;

        originalNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (originalNamespace_ < 0) {
            return std::string("cannot read this thread's network namespace: ") + std::strerror(errno);
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            const int error = errno;
            ::close(originalNamespace_);
            originalNamespace_ = -1;
            return std::string("cannot create a network namespace: ") + std::strerror(error);
        }
        inNamespace_ = true;
        if (!runQuietly({ip, "link", "set", "lo", "up", "multicast", "on"}, log("ip"))) {
            return "cannot bring up a multicast loopback in the namespace: " + tail("ip");
        }
        for (auto command : settings.networkSetup) {
            command[0] = findProgram(command[0]);
            if (command[0].empty() || !runQuietly(command, log("ip"))) {
                return "network setup failed in the namespace: " + tail("ip");
            }
        }

        if (!settings.withBus) {
            return "";
        }
        {
            std::ofstream bus(dir_ + "/bus.conf");
            bus << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>system</type>\n"
                << "  <listen>unix:path=" << dir_ << "/bus</listen>\n"
                << "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                   "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
                   "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
                   "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
                   "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
                   "  </policy>\n</busconfig>\n";
        }
        {
            std::string interfaces = "lo";
            for (const auto& name : settings.extraInterfaces) {
                interfaces += "," + name;
            }
            std::ofstream avahi(dir_ + "/avahi.conf");
            avahi << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << interfaces
                  << "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
                     "[wide-area]\nenable-wide-area=no\n"
                     "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                     "[reflector]\n[rlimits]\n";
        }

        if (!dbus_.spawn({dbusDaemon, "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"}, {},
                         log("dbus"))) {
            return "cannot start dbus-daemon";
        }
        if (!waitFor([&] { return std::filesystem::exists(dir_ + "/bus") || !dbus_.running(); }) || !dbus_.running()) {
            return "dbus-daemon did not start: " + tail("dbus");
        }
        busAddress_ = "unix:path=" + dir_ + "/bus";
        savedBusAddress_ = systemBusAddress();
        pointSystemBusAt(busAddress_);
        busAddressSet_ = true;

        if (!settings.withAvahi) {
            return "";
        }
        // A mount namespace of its own gives the daemon a private /run (its
        // pid file and socket) without touching the host's.
        const std::string script = "mount -t tmpfs tmpfs /run && exec " + avahiDaemon + " -f " + dir_ +
                                   "/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title";
        if (!avahi_.spawn({unshare, "--mount", "--propagation", "private", "/bin/sh", "-c", script},
                          {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_}, log("avahi"))) {
            return "cannot start avahi-daemon";
        }
        if (!waitFor(
                [&] { return tail("avahi").find("Server startup complete") != std::string::npos || !avahi_.running(); },
                std::chrono::seconds(20)) ||
            !avahi_.running()) {
            return "avahi-daemon did not start: " + tail("avahi");
        }
        return "";
    }

    void stop()
    {
        avahi_.terminate();
        dbus_.terminate();
        if (busAddressSet_) {
            pointSystemBusAt(savedBusAddress_);
            busAddressSet_ = false;
        }
        if (inNamespace_) {
            (void)::setns(originalNamespace_, CLONE_NEWNET);
            inNamespace_ = false;
        }
        if (originalNamespace_ >= 0) {
            ::close(originalNamespace_);
            originalNamespace_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    // The daemon itself, so a test can stop it.
    ChildProcess& avahiDaemon() { return avahi_; }
    const std::string& folder() const { return dir_; }

    // `avahi-browse -rpt <type>`: every line it printed.
    std::vector<std::string> browse(const std::string& type)
    {
        const std::string output =
            runCapturing({avahiBrowse_, "-r", "-p", "-t", type}, {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_},
                         log("browse"), std::chrono::seconds(15));
        std::vector<std::string> lines;
        std::stringstream stream(output);
        std::string line;
        while (std::getline(stream, line)) {
            lines.push_back(line);
        }
        return lines;
    }

    // The resolved lines ("=;…") of `type` whose instance name is `name`,
    // split at ";": =, interface, protocol, name, type, domain, host,
    // address, port, txt.
    std::vector<std::vector<std::string>> resolved(const std::string& type, const std::string& name)
    {
        std::vector<std::vector<std::string>> found;
        for (const auto& line : browse(type)) {
            std::vector<std::string> fields;
            std::stringstream stream(line);
            std::string field;
            while (std::getline(stream, field, ';')) {
                fields.push_back(field);
            }
            if (fields.size() >= 9 && fields[0] == "=" && fields[3] == name) {
                found.push_back(fields);
            }
        }
        return found;
    }

    std::string tail(const std::string& what) const
    {
        std::ifstream in(dir_ + "/" + what + ".log");
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

private:
    std::string log(const std::string& what) const { return dir_ + "/" + what + ".log"; }

    template <class Predicate>
    static bool waitFor(Predicate predicate, std::chrono::seconds patience = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return predicate();
    }

    std::string dir_;
    std::string avahiBrowse_;
    std::string busAddress_;
    std::optional<std::string> savedBusAddress_;
    bool busAddressSet_ = false;
    int originalNamespace_ = -1;
    bool inNamespace_ = false;
    ChildProcess dbus_;
    ChildProcess avahi_;
};

}  // namespace rudodivo::testing
