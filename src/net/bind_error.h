#pragma once

// The error a media wire throws when it cannot open (or reopen) its port, and
// that the media server passes on unchanged from its own construction and
// from rebinding. Its text is what the administrator sees.

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

namespace rudodivo {

class BindError final : public std::exception {
public:
    enum class Kind {
        udpBindFailed,
        tcpBindFailed,
    };

    // `posixCode` is the errno value that caused the failure.
    static BindError udpBindFailed(uint16_t port, int posixCode)
    {
        return BindError(Kind::udpBindFailed, port, posixCode);
    }

    static BindError tcpBindFailed(uint16_t port, int posixCode)
    {
        return BindError(Kind::tcpBindFailed, port, posixCode);
    }

    Kind kind() const { return kind_; }
    uint16_t port() const { return port_; }
    int posixCode() const { return posixCode_; }

    // The system's description of the underlying error, e.g. "Address already in use".
    std::string underlyingDescription() const { return std::generic_category().message(posixCode_); }

    // "UDP port 32103 could not be opened (Address already in use)".
    const std::string& localizedDescription() const { return text_; }

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const BindError& a, const BindError& b)
    {
        return a.kind_ == b.kind_ && a.port_ == b.port_ && a.posixCode_ == b.posixCode_;
    }

private:
    BindError(Kind kind, uint16_t port, int posixCode)
        : kind_(kind),
          port_(port),
          posixCode_(posixCode),
          text_(std::string(kind == Kind::udpBindFailed ? "UDP port " : "TCP port ") + std::to_string(port) +
                " could not be opened (" + underlyingDescription() + ")")
    {
    }

    Kind kind_;
    uint16_t port_;
    int posixCode_;
    std::string text_;
};

}  // namespace rudodivo
