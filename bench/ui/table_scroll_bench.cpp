// One scroll step of a 4,096-row admin table, painted: the work of one
// frame while the administrator scrolls (goal: well under 16 ms). Each step
// moves the scroller and grabs the table, which lays out and renders every
// row in view. In the same loop, right after each step, the baseline grabs
// the table again without moving it: the same painting and the same image,
// so the difference is what a step adds to a plain repaint. The benchmark's
// time is the step's; the counters give both, in milliseconds per frame.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_application.h"
#include "ui/binding.h"
#include "ui/db_format.h"
#include "ui/design_palette.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/table_rules.h"
#include "ui/table_scroller.h"
#include "ui/theme.h"

namespace {

using namespace rudodivo::ui;

constexpr std::int64_t rowCount = 4096;

struct BenchRow : TableRow {
    BenchRow()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 0);
        name = new RowField(Binding<QString>::owning({}));
        layout->addWidget(name, 1);
        layout->addWidget(new RowPillToggle(Binding<bool>::owning(true)));
        std::vector<RowDropdown<int>::Option> levels;
        for (int db : DBFormat::levelOptions())
            levels.push_back({db, DBFormat::db(db), {}});
        layout->addWidget(new RowDropdown<int>(levels, Binding<int>::owning(0), 90, Theme::text()));
    }
    RowField* name;
};

std::unique_ptr<TableScroller> makeTable()
{
    benchApplication();
    auto table = std::make_unique<TableScroller>(
        TableMetricsOf::users, new QWidget, rowCount, [] { return new BenchRow; },
        [](QWidget* row, std::int64_t index) {
            static_cast<BenchRow*>(row)->name->setBinding(Binding<QString>::owning(QString("Operator %1").arg(index)));
            static_cast<TableRow*>(row)->setLook(false, index % 2 == 1);
        });
    table->resize(1200, 800);
    table->show();
    return table;
}

void scrollSteps(benchmark::State& state, Qt::Orientation orientation)
{
    using Clock = std::chrono::steady_clock;
    auto table = makeTable();
    QScrollBar* bar = orientation == Qt::Vertical ? table->verticalScrollBar() : table->horizontalScrollBar();
    const int step = orientation == Qt::Vertical ? 34 : 40;
    int value = 0;
    Clock::duration steps{};
    Clock::duration baselines{};
    for (auto _ : state) {
        const auto start = Clock::now();
        value = value + step > bar->maximum() ? 0 : value + step;
        bar->setValue(value);
        benchmark::DoNotOptimize(table->grab());
        const auto stepped = Clock::now();
        benchmark::DoNotOptimize(table->grab());
        const auto repainted = Clock::now();
        steps += stepped - start;
        baselines += repainted - stepped;
        state.SetIterationTime(std::chrono::duration<double>(stepped - start).count());
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["step_ms"] = std::chrono::duration<double, std::milli>(steps).count() / frames;
    state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baselines).count() / frames;
}

void BM_VerticalScrollStep(benchmark::State& state)
{
    scrollSteps(state, Qt::Vertical);
}
void BM_SidewaysScrollStep(benchmark::State& state)
{
    scrollSteps(state, Qt::Horizontal);
}

BENCHMARK(BM_VerticalScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidewaysScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
