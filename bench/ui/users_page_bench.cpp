// Building the Users page over 4,096 accounts and drawing it once: what the
// administrator waits for when the page is chosen in the sidebar (goal:
// under 100 ms). Each iteration makes the page, lays it out at the window's
// size and grabs it, which builds and renders the rows in view. In the
// same loop the baseline grabs that page again: the same layout and the
// same image, so the difference is what building adds to a plain repaint.
// The benchmark's time is the build's; the counters give both, in
// milliseconds.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench_application.h"
#include "support/fake_page_model.h"
#include "ui/design_palette.h"
#include "ui/users_page.h"

namespace {

using namespace rudodivo;

// 4,096 accounts, each with a grant on every channel and a group list.
AdminConfig fullConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    for (std::size_t i = 0; i < AdminConfig::maxUsers; ++i) {
        UserAccount user(Uuid::random(), "operator" + std::to_string(i + 1), "pass-" + std::to_string(i), "",
                         i % 3 != 0, i % 50 == 0, false, i % 7 == 0, 0, AllowedGroups::list({config.groups.front().id}),
                         config.groups.front().id, {}, {}, {0}, 0);
        for (const ChannelConfig& channel : config.channels) {
            user.talk[channel.id] = i % 2 == 0 ? ChannelGrant::allowed : ChannelGrant::denied;
            user.listen[channel.id] = ChannelGrant::allowed;
        }
        config.users.push_back(std::move(user));
    }
    return config;
}

void BM_BuildUsersPage(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ui::benchApplication();
    testing::FakePageModel model;
    model.change([](auto& fields) {
        fields.config = fullConfig();
        for (std::size_t i = 0; i < 300; ++i)
            fields.sessions.push_back(Session{i + 1, "operator" + std::to_string(i * 3 + 1), UserRole::operator_, ""});
    });
    QApplication::processEvents();
    Clock::duration builds{};
    Clock::duration baselines{};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = std::make_unique<ui::UsersPage>(model);
        page->resize(1440, 900);
        page->show();
        benchmark::DoNotOptimize(page->grab());
        const auto built = Clock::now();
        benchmark::DoNotOptimize(page->grab());
        const auto repainted = Clock::now();
        builds += built - start;
        baselines += repainted - built;
        state.SetIterationTime(std::chrono::duration<double>(built - start).count());
        page.reset();
        QApplication::processEvents();
    }
    const double pages = static_cast<double>(state.iterations());
    state.counters["build_ms"] = std::chrono::duration<double, std::milli>(builds).count() / pages;
    state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baselines).count() / pages;
}

BENCHMARK(BM_BuildUsersPage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
