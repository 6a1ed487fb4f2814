// A listener mix handed over by a swap of storage: the new owner holds the
// very samples, a mix is handed over once, and the storage the tick gets in
// return (holding whatever its last owner left there) is written whole by a
// later tick, as the engine's encode jobs hand theirs back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// What an earlier owner might leave in a frame.
constexpr float leftOver = 7.0f;

class ListenerFrameHandover : public ::testing::Test {
protected:
    PartyLine line;
    std::vector<std::string> names{"anna", "bert", "carl"};

    static void join(RoutingMatrix& matrix, const std::vector<std::string>& users)
    {
        for (const std::string& name : users) {
            matrix.userJoined(name);
        }
        matrix.setTalkSlots("anna", slotA);
    }

    // anna keyed on A with every sample `value`; bert and carl hear her.
    static void tick(RoutingMatrix& matrix, float value)
    {
        matrix.beginTickInput();
        std::fill_n(matrix.senderFrame(matrix.userSlot("anna")), 960, value);
        matrix.setSilentFrame(matrix.userSlot("bert"));
        matrix.setSilentFrame(matrix.userSlot("carl"));
        matrix.setKeyed(matrix.userSlot("anna"));
        matrix.mixTick();
    }

    static const RoutingMatrix::ListenerMix* mixOf(const RoutingMatrix& matrix, const std::string& user)
    {
        const int slot = *matrix.findUserSlot(user);
        for (const auto& mix : matrix.listenerMixes()) {
            if (mix.userSlot == slot) {
                return &mix;
            }
        }
        return nullptr;
    }
};

TEST_F(ListenerFrameHandover, OnlyAFrameOfOneFrameLengthTakesTheMix)
{
    struct Case {
        const char* what;
        std::size_t length;
        bool handedOver;
    };
    const Case cases[] = {
        {"960 samples", 960, true},
        {"no sample", 0, false},
        {"959 samples", 959, false},
        {"961 samples", 961, false},
    };
    for (const Case& c : cases) {
        RoutingMatrix matrix{line.snapshot(names), false};
        join(matrix, names);
        tick(matrix, 0.25f);
        const auto* bert = mixOf(matrix, "bert");
        ASSERT_NE(bert, nullptr) << c.what;
        const std::vector<float> expected(bert->samples, bert->samples + 960);
        std::vector<float> frame(c.length, leftOver);

        EXPECT_EQ(matrix.handOverListenerFrame(*bert, frame), c.handedOver) << c.what;

        if (c.handedOver) {
            EXPECT_EQ(frame, expected) << c.what;
            EXPECT_EQ(bert->samples, frame.data()) << c.what;
        } else {
            EXPECT_EQ(frame, std::vector<float>(c.length, leftOver)) << c.what;
            EXPECT_EQ(std::vector<float>(bert->samples, bert->samples + 960), expected) << c.what;
        }
    }
}

TEST_F(ListenerFrameHandover, AMixSharedByTwoListenersIsHandedOverOnce)
{
    RoutingMatrix matrix{line.snapshot(names), false};
    join(matrix, names);
    tick(matrix, 0.25f);
    const auto* bert = mixOf(matrix, "bert");
    const auto* carl = mixOf(matrix, "carl");
    ASSERT_NE(bert, nullptr);
    ASSERT_NE(carl, nullptr);
    ASSERT_EQ(bert->samples, carl->samples);
    std::vector<float> first(960, leftOver);
    std::vector<float> second(960, leftOver);

    EXPECT_TRUE(matrix.handOverListenerFrame(*bert, first));
    EXPECT_FALSE(matrix.handOverListenerFrame(*carl, second));
    EXPECT_EQ(second, std::vector<float>(960, leftOver));
}

TEST_F(ListenerFrameHandover, StorageGivenInReturnIsWrittenWholeByLaterTicks)
{
    // Two frames go round as two encode jobs' would: the one handed over on
    // a tick comes back, scribbled over, two ticks later.
    RoutingMatrix plain{line.snapshot(names), false};
    RoutingMatrix handing{line.snapshot(names), false};
    join(plain, names);
    join(handing, names);
    std::vector<std::vector<float>> frames(2, std::vector<float>(960, leftOver));
    const float values[] = {0.125f, 0.25f, -0.5f, 0.0f, 0.75f, -0.0625f};
    for (std::size_t t = 0; t < std::size(values); ++t) {
        tick(plain, values[t]);
        tick(handing, values[t]);
        std::vector<float>& frame = frames[t % 2];
        std::fill(frame.begin(), frame.end(), leftOver);
        const auto* expected = mixOf(plain, "bert");
        const auto* bert = mixOf(handing, "bert");
        ASSERT_NE(expected, nullptr) << "tick " << t;
        ASSERT_NE(bert, nullptr) << "tick " << t;

        ASSERT_TRUE(handing.handOverListenerFrame(*bert, frame)) << "tick " << t;

        EXPECT_EQ(frame, std::vector<float>(expected->samples, expected->samples + 960)) << "tick " << t;
    }
}

}  // namespace
}  // namespace rudodivo
