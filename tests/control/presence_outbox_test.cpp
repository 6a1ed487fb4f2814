#include "control/presence_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudodivo {
namespace {

using Kind = PresenceOutbox::Kind;

// What the outbox hands out while the writes under way leave room.
std::vector<std::string> drain(PresenceOutbox& outbox)
{
    std::vector<std::string> taken;
    while (auto json = outbox.nextToWrite()) {
        outbox.writeStarted(json->size());
        taken.push_back(std::move(*json));
    }
    return taken;
}

TEST(PresenceOutbox, AReadingConsoleGetsEveryMessageInOrder)
{
    PresenceOutbox outbox;
    ASSERT_TRUE(outbox.push(Kind::snapshot, R"({"presenceSeq":1,"snapshot":[]})"));
    ASSERT_TRUE(outbox.push(Kind::update, R"({"presenceSeq":2})"));
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{R"({"presenceSeq":1,"snapshot":[]})", R"({"presenceSeq":2})"}));
    outbox.writeFinished(31);
    outbox.writeFinished(17);
    EXPECT_EQ(outbox.heldBytes(), 0u);
}

TEST(PresenceOutbox, BehindAStalledWriteOnlyTheLatestSnapshotWaitsWithWhatCameAfterIt)
{
    PresenceOutbox outbox;
    // 64 KiB under way that the socket does not take.
    outbox.writeStarted(65536);
    const struct {
        Kind kind;
        const char* json;
    } pushed[] = {
        {Kind::update, R"({"presenceSeq":2})"}, {Kind::snapshot, R"({"presenceSeq":3,"snapshot":[]})"},
        {Kind::update, R"({"presenceSeq":4})"}, {Kind::snapshot, R"({"presenceSeq":5,"snapshot":[]})"},
        {Kind::update, R"({"presenceSeq":6})"},
    };
    for (const auto& message : pushed) {
        ASSERT_TRUE(outbox.push(message.kind, message.json));
    }
    EXPECT_EQ(outbox.nextToWrite(), std::nullopt);
    EXPECT_EQ(outbox.waitingCount(), 2u);
    EXPECT_EQ(outbox.heldBytes(), 65536u + 31 + 17);
    // The socket takes the stalled bytes: the two go out in order.
    outbox.writeFinished(65536);
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{R"({"presenceSeq":5,"snapshot":[]})", R"({"presenceSeq":6})"}));
}

TEST(PresenceOutbox, AStalledStreamStaysUnderTheBoundUntilTheMessageThatPassesIt)
{
    PresenceOutbox outbox;
    const std::string delta(1000, 'd');
    std::size_t accepted = 0;
    while (outbox.push(Kind::update, delta)) {
        ++accepted;
        EXPECT_LE(outbox.heldBytes(), 1'048'576u);
        drain(outbox);  // writes start, and never finish
    }
    // 1,048 messages of 1,000 bytes fit in 1 MiB; the 1,049th passes it.
    EXPECT_EQ(accepted, 1048u);
    EXPECT_TRUE(outbox.overflowed());
    // Past the bound nothing more is taken or handed out, snapshots neither.
    EXPECT_FALSE(outbox.push(Kind::snapshot, "{}"));
    EXPECT_EQ(outbox.nextToWrite(), std::nullopt);
}

}  // namespace
}  // namespace rudodivo
