#pragma once

// A stand-in for the local cloud relay service: a message socket
// (SOCK_SEQPACKET) in a scratch folder that takes one frame per connection,
// keeps it, and answers it as scripted (nothing: it reads and never
// answers, until the client hangs up or 10 s pass). Serves on a thread of
// its own; frames() may be read from any thread.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"

namespace rudodivo::testing {

class FakeCloudRelay {
public:
    using Bytes = std::vector<uint8_t>;
    // The answer to the n-th frame (counting from 0); none: never answer.
    using Answer = std::function<std::optional<Bytes>(std::size_t index, const Bytes& frame)>;

    // Answers the frames in turn with `replies`, then stops accepting.
    explicit FakeCloudRelay(std::vector<std::optional<Bytes>> replies)
        : FakeCloudRelay(replies.size(), [replies](std::size_t index, const Bytes&) { return replies[index]; })
    {
    }
    FakeCloudRelay(std::size_t connections, Answer answer) : connections_(connections), answer_(std::move(answer))
    {
        path_ = (scratch_.path() / "relay.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCloudRelay()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    FakeCloudRelay(const FakeCloudRelay&) = delete;
    FakeCloudRelay& operator=(const FakeCloudRelay&) = delete;

    const std::string& path() const { return path_; }
    std::vector<Bytes> frames()
    {
        std::lock_guard guard(mutex_);
        return frames_;
    }

    // A reply frame: "KVRR1", status, body length (or `lengthField`), body.
    static Bytes replyFrame(uint16_t status, const std::string& body,
                            std::optional<uint32_t> lengthField = std::nullopt)
    {
        Bytes frame = {'K', 'V', 'R', 'R', '1', static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
        const uint32_t length = lengthField.value_or(static_cast<uint32_t>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(static_cast<uint8_t>(length >> shift));
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }

private:
    void serve()
    {
        for (std::size_t index = 0; index < connections_; ++index) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            Bytes frame(8192);
            const ssize_t n = ::recv(connection, frame.data(), frame.size(), 0);
            frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n > 0) {
                std::lock_guard guard(mutex_);
                frames_.push_back(frame);
            }
            if (const std::optional<Bytes> reply = answer_(index, frame)) {
                ::send(connection, reply->data(), reply->size(), MSG_NOSIGNAL);
            } else {
                pollfd wait{connection, POLLIN, 0};
                ::poll(&wait, 1, 10'000);
            }
            ::close(connection);
        }
    }

    ScratchDirectory scratch_;
    std::string path_;
    int listener_ = -1;
    const std::size_t connections_;
    const Answer answer_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Bytes> frames_;
};

}  // namespace rudodivo::testing
