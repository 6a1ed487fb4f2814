/*
 * Checks the mix kernels in two ways: against hand-worked results, and against each other bit for
 * bit. Constant frames show that the formula, the limit and the scaled add are right for the
 * baseline and for the set selected on this CPU. Varying frames then show that both sets give
 * identical bits for each combination of echo and gain ramps. The kernels take raw pointers, so
 * the frames they read have to outlive the call.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mix/mix_kernels.h"

namespace rudodivo {
namespace {

using mixkernels::KernelSet;
using mixkernels::ListenerTerms;
constexpr std::size_t kernelFrame = 960;

// One frame per term, each sample different, with louder stretches that
// reach the hard limit on either side and a NaN in the echo frame.
struct TermFrames {
    std::vector<float> v, n, x, p, f, own, echo, rampA, rampB;

    TermFrames()
    {
        // A new term has to be added to this list as well, because the loop below writes by index
        // into frames already sized here.
        for (std::vector<float>* frame : {&v, &n, &x, &p, &f, &own, &echo, &rampA, &rampB})
            frame->resize(kernelFrame);
        for (std::size_t i = 0; i < kernelFrame; ++i) {
            const auto s = static_cast<float>(i);
            v[i] = 0.3f * std::sin(0.011f * s);
            n[i] = 0.4f * std::sin(0.017f * s + 1.0f);
            x[i] = 0.05f * std::cos(0.023f * s);
            // Stretches of 120 samples alternate between a loud sine and a flat -0.7, so limited
            // and unlimited samples sit side by side within one frame.
            p[i] = (i / 120) % 2 == 0 ? 0.9f * std::sin(0.031f * s) : -0.7f;
            f[i] = 0.2f * std::cos(0.007f * s);
            own[i] = 0.25f * std::sin(0.019f * s + 2.0f);
            // A single NaN in the middle tests that it is replaced in its own sample without
            // disturbing its neighbours.
            echo[i] = i == 500 ? std::numeric_limits<float>::quiet_NaN() : 0.1f * std::sin(0.013f * s);
            // rampA falls from 1 to just above 0.5 while rampB rises from 0.5 to just below 1, so
            // swapping the two would change the output.
            rampA[i] = 1.0f - 0.5f * s / 960.0f;
            rampB[i] = 0.5f + 0.5f * s / 960.0f;
        }
    }

    // The terms only point into this object's vectors, so it must outlive them. A null echo or
    // ramp pointer switches that term off, and the constant gain beside a ramp, 0.6 or 0.9,
    // applies in its place. The same own frame is taken out of N at 0.75 and out of P at 0.5.
    ListenerTerms terms(bool echoOn, bool rampAOn, bool rampBOn) const
    {
        return ListenerTerms{v.data(),
                             n.data(),
                             x.data(),
                             p.data(),
                             f.data(),
                             own.data(),
                             0.75f,
                             own.data(),
                             0.5f,
                             echoOn ? echo.data() : nullptr,
                             rampAOn ? rampA.data() : nullptr,
                             0.6f,
                             rampBOn ? rampB.data() : nullptr,
                             0.9f};
    }
};

TEST(MixKernels, CombineListenerFollowsItsFormula)
{
    // s = V + 0.9 * (0.6 * ((N - 0.75 own) + X) + (P - 0.5 own) + F) (+ echo),
    // limited to 0.8912509 either way; a NaN sum becomes +limit.
    struct Case {
        std::string name;
        std::vector<float> values;  // V, N, X, P, F, own, echo
        bool echo;
        float expected;
    };
    // For the plain sum, 0.1 + 0.9 * (0.6 * 0.25 + 0.3 + 0.1) = 0.595. With own at 0.2, N drops to
    // 0.25 and P to 0.1, giving 0.9 * (0.15 + 0.1) = 0.225. The limited rows come to 1.94 and
    // -1.22 before the limit.
    const Case cases[] = {
        {"plain sum", {0.1f, 0.2f, 0.05f, 0.3f, 0.1f, 0.0f, 0.0f}, false, 0.595f},
        {"own voice taken out", {0.0f, 0.4f, 0.0f, 0.2f, 0.0f, 0.2f, 0.0f}, false, 0.225f},
        {"echo added", {0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f}, true, 0.35f},
        {"limited above", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f}, false, 0.8912509f},
        {"limited below", {-0.5f, -0.5f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f}, false, -0.8912509f},
        {"NaN becomes the limit",
         {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()},
         true,
         0.8912509f},
    };
    // On a CPU where the selected set is the baseline, the same kernels simply run twice.
    for (const KernelSet set : {KernelSet::baseline, mixkernels::selectedKernelSet()}) {
        for (const Case& c : cases) {
            std::vector<std::vector<float>> frames;
            for (const float value : c.values)
                frames.emplace_back(kernelFrame, value);
            const ListenerTerms terms{frames[0].data(),
                                      frames[1].data(),
                                      frames[2].data(),
                                      frames[3].data(),
                                      frames[4].data(),
                                      frames[5].data(),
                                      0.75f,
                                      frames[5].data(),
                                      0.5f,
                                      c.echo ? frames[6].data() : nullptr,
                                      nullptr,
                                      0.6f,
                                      nullptr,
                                      0.9f};
            std::vector<float> out(kernelFrame);
            mixkernels::combineListener(out.data(), terms, set);
            EXPECT_FLOAT_EQ(out[0], c.expected) << c.name;
            // All input samples are equal, so the first and last outputs must have the same bits.
            // A kernel that treats the end of the frame differently would show up here.
            EXPECT_EQ(std::memcmp(&out[0], &out[959], sizeof(float)), 0) << c.name;
        }
    }
}

TEST(MixKernels, TheSelectedKernelsGiveTheBaselinesBits)
{
    // Comparing the baseline with itself would prove nothing, so the test reports a skip instead
    // of a pass.
    if (mixkernels::selectedKernelSet() == KernelSet::baseline)
        GTEST_SKIP() << "this CPU runs the baseline kernels only";
    const TermFrames frames;
    for (int variant = 0; variant < 8; ++variant) {
        // The three bits of variant cover all eight combinations: 4 is echo, 2 is rampA and 1 is
        // rampB, so variant 5 runs echo with rampB.
        const ListenerTerms terms = frames.terms((variant & 4) != 0, (variant & 2) != 0, (variant & 1) != 0);
        std::vector<float> baseline(kernelFrame);
        // The two buffers start out different, and 1.0 lies above the limit, so a sample that the
        // selected kernel failed to write could not match the baseline.
        std::vector<float> selected(kernelFrame, 1.0f);
        mixkernels::combineListener(baseline.data(), terms, KernelSet::baseline);
        mixkernels::combineListener(selected.data(), terms, mixkernels::selectedKernelSet());
        // Comparing bytes is stricter than comparing floats with ==, which would treat 0.0 and
        // -0.0 as equal.
        EXPECT_EQ(std::memcmp(baseline.data(), selected.data(), kernelFrame * sizeof(float)), 0) << variant;
    }
    // addScaled accumulates in place, so each kernel set needs its own copy of the same starting
    // frame.
    std::vector<float> baseline = frames.v;
    std::vector<float> selected = frames.v;
    mixkernels::addScaled(baseline.data(), frames.p.data(), 0.3f, KernelSet::baseline);
    mixkernels::addScaled(selected.data(), frames.p.data(), 0.3f, mixkernels::selectedKernelSet());
    EXPECT_EQ(std::memcmp(baseline.data(), selected.data(), kernelFrame * sizeof(float)), 0);
}

TEST(MixKernels, AddScaledAddsTheScaledFrame)
{
    for (const KernelSet set : {KernelSet::baseline, mixkernels::selectedKernelSet()}) {
        std::vector<float> acc(kernelFrame, 0.25f);
        const std::vector<float> src(kernelFrame, -0.5f);
        mixkernels::addScaled(acc.data(), src.data(), 0.5f, set);
        // 0.25 + 0.5 * -0.5 is exactly zero in binary, so no tolerance is needed.
        EXPECT_EQ(acc[0], 0.0f);
        EXPECT_EQ(acc[959], 0.0f);
    }
}

}  // namespace
}  // namespace rudodivo
