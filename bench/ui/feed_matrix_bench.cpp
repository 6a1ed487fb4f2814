// One hover over the feed permission grid at 500 accounts × 128 feeds: what
// the administrator waits for each time the pointer enters a new cell (goal:
// under 16 ms, one frame). The pointer moves onto another cell of the grid
// on the Audio Feeds page at the window's size; the page takes the new
// readout, rebuilds the grid's snapshot from the configuration, and the
// grid draws what changed (the old and new crosshair). The baseline is the
// same hover followed by a redraw of the whole visible grid: the same
// snapshot and the same picture, drawn without the dirty areas. The
// benchmark's time is the hover's; the counters give both, in
// milliseconds.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QMouseEvent>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <utility>

#include "bench_application.h"
#include "support/fake_page_model.h"
#include "ui/audio_feeds_page.h"
#include "ui/design_palette.h"
#include "ui/feed_matrix_view.h"

namespace {

using namespace rudodivo;

// 500 accounts, each allowed on a third of the feeds; half the feeds have a source.
AdminConfig permissionsConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    for (std::size_t f = 0; f < config.feeds.size(); f += 2)
        config.feeds[f].source = static_cast<std::int64_t>(f % 16 + 1);
    for (std::size_t i = 0; i < 500; ++i) {
        std::set<std::int64_t> feeds;
        for (std::int64_t f = static_cast<std::int64_t>(i % 3); f < 128; f += 3)
            feeds.insert(f);
        config.users.emplace_back(Uuid::random(), "operator" + std::to_string(i + 1), "pass", "", true, false, false,
                                  false, 0, AllowedGroups::all(), std::nullopt, UserAccount::GrantMap{},
                                  UserAccount::GrantMap{}, std::move(feeds), std::optional<std::int64_t>(i % 2 * 2));
    }
    return config;
}

void moveTo(QWidget* surface, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), surface->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(surface, &move);
}

// Counts the grid's paint passes, so the counters show that each hover drew.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_HoverFeedMatrix(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ui::benchApplication();
    testing::FakePageModel model;
    model.change([](auto& fields) { fields.config = permissionsConfig(); });
    auto page = std::make_unique<ui::AudioFeedsPage>(model);
    page->resize(1440, 900);
    page->show();
    QApplication::processEvents();
    ui::FeedMatrixView* grid = page->matrix();
    QWidget* surface = grid->viewport();
    // Two cells of the grid's middle, visited in turn.
    const QPoint cells[] = {grid->viewportPoint({230 + 24 * 20 + 12, 28 + 24 * 6 + 12}),
                            grid->viewportPoint({230 + 24 * 23 + 12, 28 + 24 * 8 + 12})};
    PaintCounter counter;
    surface->installEventFilter(&counter);
    std::size_t turn = 0;
    int hoverPaints = 0;
    Clock::duration hovers{};
    Clock::duration baselines{};
    for (auto _ : state) {
        const auto start = Clock::now();
        moveTo(surface, cells[turn++ % 2]);
        QApplication::processEvents();
        const auto hovered = Clock::now();
        hoverPaints += std::exchange(counter.paints, 0);
        moveTo(surface, cells[turn++ % 2]);
        surface->repaint();
        QApplication::processEvents();
        const auto repainted = Clock::now();
        hovers += hovered - start;
        baselines += repainted - hovered;
        state.SetIterationTime(std::chrono::duration<double>(hovered - start).count());
    }
    const double turns = static_cast<double>(state.iterations());
    state.counters["hover_ms"] = std::chrono::duration<double, std::milli>(hovers).count() / turns;
    state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baselines).count() / turns;
    state.counters["paints_per_hover"] = hoverPaints / turns;
}

BENCHMARK(BM_HoverFeedMatrix)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
