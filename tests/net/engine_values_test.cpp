// The engine values the wires build and throw.
#include "net/bind_error.h"
#include "net/wire_kind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace rudodivo {
namespace {

// The description ends with the system's own message for the errno value, so the expected strings
// hold only where the C library words EADDRINUSE and EACCES this way.
TEST(BindError, TextNamesProtocolPortAndCause)
{
    const BindError udp = BindError::udpBindFailed(32103, EADDRINUSE);
    EXPECT_EQ(udp.kind(), BindError::Kind::udpBindFailed);
    EXPECT_EQ(udp.port(), 32103);
    EXPECT_EQ(udp.posixCode(), EADDRINUSE);
    EXPECT_EQ(udp.localizedDescription(), "UDP port 32103 could not be opened (Address already in use)");
    EXPECT_STREQ(udp.what(), udp.localizedDescription().c_str());

    const BindError tcp = BindError::tcpBindFailed(80, EACCES);
    EXPECT_EQ(tcp.localizedDescription(), "TCP port 80 could not be opened (Permission denied)");
    // Port and code match here, so the kind alone must make the two errors unequal.
    EXPECT_FALSE(tcp == BindError::udpBindFailed(80, EACCES));
}

TEST(WireKind, OnlyExactListenerPicksTheListenerWire)
{
    EXPECT_EQ(wireKindFromValue("listener"), WireKind::listener);
    // Near misses count as misses: a capital letter or one trailing space is enough to fall back
    // to the socket wire.
    for (const char* value : {"", "Listener", "socket", "listener ", "nw"}) {
        EXPECT_EQ(wireKindFromValue(value), WireKind::socket) << value;
    }
    // A null pointer takes the same fallback as an unknown value.
    EXPECT_EQ(wireKindFromValue(nullptr), WireKind::socket);
}

}  // namespace
}  // namespace rudodivo
