// Rebuilding the Channels and the Groups page after a configuration change,
// with 128 channels and 128 groups: the work of the frame after an edit
// (goal: under 16 ms, one frame at 60 Hz). Each step changes one record in
// the model (a channel's label, a group's name, alternating between two
// texts), delivers the change to the page (its observer shows the toolbar
// again and re-renders the rows in view, as on the main loop's next turn)
// and grabs the page, which lays it out and paints it whole. In the same
// loop, right after each step, the baseline grabs the page again without a
// change: the same painting and the same image, so the difference is what
// the rebuild adds to a plain repaint. The benchmark's time is the step's;
// the counters give the rebuild alone (up to the paint), the step and the
// baseline, in milliseconds per frame.
//
// The pages run on a stand-in of the server model (the tests' fake), on
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise, in the
// page area of a 1440 × 900 window.

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_application.h"
#include "support/fake_page_model.h"
#include "ui/channels_page.h"
#include "ui/design_palette.h"
#include "ui/groups_page.h"
#include "ui/theme.h"

namespace {

using namespace rudodivo;
using namespace rudodivo::ui;

// The page area of a 1440 × 900 window: the window less the sidebar and
// its rule and the header band.
constexpr QSize pageArea{1440 - static_cast<int>(Theme::sidebarWidth) - 1,
                         900 - static_cast<int>(Theme::headerBandHeight)};

// A full configuration: 128 named channels and 128 groups whose slots all
// name channels.
void fill(AdminConfig& config)
{
    config.channels.clear();
    for (std::size_t i = 0; i < AdminConfig::maxChannels; ++i) {
        ChannelConfig channel = AdminConfig::factoryChannel();
        channel.label = "Channel line " + std::to_string(i + 1);
        channel.abbreviation = "C" + std::to_string(i + 1);
        channel.color = allChannelColors[i % allChannelColors.size()];
        config.channels.push_back(channel);
    }
    config.groups.clear();
    for (std::size_t i = 0; i < AdminConfig::maxGroups; ++i) {
        std::vector<std::optional<Uuid>> slots;
        for (std::size_t slot = 0; slot < GroupConfig::slotCount; ++slot)
            slots.push_back(config.channels[(i + slot * 7) % config.channels.size()].id);
        config.groups.emplace_back(Uuid::random(), "Layout " + std::to_string(i + 1), std::move(slots));
    }
    config.serverDefaultGroupID = config.groups.front().id;
}

// One edit of the record shown in the first row: the text alternates.
void editChannel(AdminConfig& config, bool odd)
{
    config.channels.front().label = odd ? "Director" : "Producer";
}
void editGroup(AdminConfig& config, bool odd)
{
    config.groups.front().name = odd ? "Studio" : "Gallery";
}

template <class Page>
void rebuildSteps(benchmark::State& state, void (*edit)(AdminConfig&, bool))
{
    using Clock = std::chrono::steady_clock;
    benchApplication();
    testing::FakePageModel model;
    model.change([](testing::FakePageModel::Fields& fields) { fill(fields.config); });
    auto page = std::make_unique<Page>(model);
    page->resize(pageArea);
    page->show();
    QCoreApplication::processEvents();
    bool odd = false;
    Clock::duration rebuilds{};
    Clock::duration steps{};
    Clock::duration baselines{};
    for (auto _ : state) {
        const auto start = Clock::now();
        odd = !odd;
        model.change([&](testing::FakePageModel::Fields& fields) { edit(fields.config, odd); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the page's observer
        const auto rebuilt = Clock::now();
        benchmark::DoNotOptimize(page->grab());
        const auto painted = Clock::now();
        benchmark::DoNotOptimize(page->grab());
        const auto repainted = Clock::now();
        rebuilds += rebuilt - start;
        steps += painted - start;
        baselines += repainted - painted;
        state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
        state.PauseTiming();
        QCoreApplication::processEvents();  // what the steps left queued
        state.ResumeTiming();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["rebuild_ms"] = std::chrono::duration<double, std::milli>(rebuilds).count() / frames;
    state.counters["step_ms"] = std::chrono::duration<double, std::milli>(steps).count() / frames;
    state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baselines).count() / frames;
}

void BM_ChannelsPageRebuild(benchmark::State& state)
{
    rebuildSteps<ChannelsPage>(state, editChannel);
}
void BM_GroupsPageRebuild(benchmark::State& state)
{
    rebuildSteps<GroupsPage>(state, editGroup);
}

BENCHMARK(BM_ChannelsPageRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsPageRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
