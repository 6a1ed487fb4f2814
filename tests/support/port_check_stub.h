/*
 * Runs a small HTTP/1.1 server for tests. The constructor opens a listening socket and a stop
 * pipe, then starts a thread that accepts a connection, does the TLS handshake if there is a
 * context, reads one request, answers it and closes. The test's thread and the server thread share
 * the reply settings and the request list under one mutex, and the reply is picked when a request
 * is recorded. Waits for a connection or for request bytes also watch the stop pipe, which is how
 * the destructor ends them.
 */
#pragma once

// A stand-in for the port-check service on a loopback port: it records every
// request (method, target, header lines, body) and answers each with the
// reply it was given, or reads the request and never answers ("stall").
// With a certificate and key it speaks HTTPS (the certificate is made with
// openssl at test time). One connection at a time, on a thread of its own,
// stopped by the destructor.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace rudodivo::testing {

class PortCheckStub {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string head;  // the request line and header lines
        std::string body;
    };
    struct Tls {
        std::string certificateFile;
        std::string keyFile;
    };

    explicit PortCheckStub(std::optional<Tls> tls = std::nullopt)
    {
        if (tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(context_, tls->certificateFile.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(context_, tls->keyFile.c_str(), SSL_FILETYPE_PEM);
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port lets the kernel pick a free one, which getsockname reads back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The pipe must exist before the thread starts, because its first wait already polls the
        // read end.
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        thread_ = std::thread([this] { serve(); });
    }

    ~PortCheckStub()
    {
        (void)!::write(stopPipe_[1], "x", 1);  // a full pipe has woken the thread already
        // The join comes before the closes, since the thread uses these descriptors and the TLS
        // context until it ends.
        thread_.join();
        ::close(listener_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
        if (context_ != nullptr)
            SSL_CTX_free(context_);
    }

    PortCheckStub(const PortCheckStub&) = delete;
    PortCheckStub& operator=(const PortCheckStub&) = delete;

    // Every later request gets this status and body.
    void reply(int status, std::string body)
    {
        // Also ends stall mode for later requests; a connection already being stalled stays
        // unanswered.
        std::lock_guard guard(mutex_);
        status_ = status;
        body_ = std::move(body);
        stall_ = false;
    }
    // Every later request is read and left without an answer.
    void stall()
    {
        std::lock_guard guard(mutex_);
        stall_ = true;
    }

    std::string baseURL() const
    {
        return std::string(context_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    std::vector<Request> requests() const
    {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Reads only the atomic counter, so a test can poll it without taking the mutex.
    bool hasRequest() const { return requestCount_.load() > 0; }

private:
    // Waits for `fd` to be readable or the stop signal; false on stop.
    bool waitReadable(int fd) const
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        // Stop wins even when `fd` is readable too. The stop byte is never read, so the pipe stays
        // readable and every later wait returns false as well, which unwinds a read in progress
        // and then the accept loop.
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve()
    {
        while (waitReadable(listener_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            SSL* tls = nullptr;
            if (context_ != nullptr) {
                tls = SSL_new(context_);
                SSL_set_fd(tls, connection);
            }
            // A failed handshake drops the connection with nothing recorded, and the loop goes on
            // to the next one.
            if (tls == nullptr || SSL_accept(tls) == 1)
                answer(connection, tls);
            if (tls != nullptr)
                SSL_free(tls);
            ::close(connection);
        }
    }

    long readSome(int connection, SSL* tls, char* buffer, int size)
    {
        if (!waitReadable(connection))
            return -1;
        return tls != nullptr ? SSL_read(tls, buffer, size) : ::read(connection, buffer, size);
    }

    void writeAll(int connection, SSL* tls, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // One call may take only part of the bytes, so `sent` marks where the next one
            // resumes.
            const long n = tls != nullptr ? SSL_write(tls, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                          : ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    void answer(int connection, SSL* tls)
    {
        std::string received;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        // The head can arrive over several reads. If the client closes or the stub stops before
        // the blank line, nothing is recorded.
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            const long n = readSome(connection, tls, buffer, sizeof buffer);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
        }
        Request request;
        request.head = received.substr(0, headEnd);
        request.method = request.head.substr(0, request.head.find(' '));
        // For "POST /check HTTP/1.1" the method is 4 characters, so the target starts at 5; the
        // next space is at 11, giving the 6 characters "/check".
        const size_t targetStart = request.method.size() + 1;
        request.target = request.head.substr(targetStart, request.head.find(' ', targetStart) - targetStart);
        request.body = received.substr(headEnd + 4);
        int status = 0;
        std::string body;
        bool stall = false;
        {
            // Recording the request and copying the reply under one lock pairs them; the lock is
            // released before any socket write.
            std::lock_guard guard(mutex_);
            requests_.push_back(request);
            status = status_;
            body = body_;
            stall = stall_;
        }
        // Counted after the request is stored, so once hasRequest() is true, requests() is not
        // empty.
        requestCount_.fetch_add(1);
        if (stall) {
            // Discards further bytes and holds the connection open until the client closes or the
            // stub stops; no other connection is served meanwhile.
            while (readSome(connection, tls, buffer, sizeof buffer) > 0) {
            }
            return;
        }
        writeAll(connection, tls,
                 "HTTP/1.1 " + std::to_string(status) + " Stub\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    int status_ = 200;               // (mutex_)
    std::string body_ = "{}";        // (mutex_)
    bool stall_ = false;             // (mutex_)
    std::vector<Request> requests_;  // (mutex_)
    std::atomic<int> requestCount_{0};
};

}  // namespace rudodivo::testing
