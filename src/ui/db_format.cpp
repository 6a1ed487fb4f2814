/*
 * Turns whole decibel values into display text and builds the dropdown lists, each counted down
 * from its highest value and kept in a static so that it can be returned by reference.
 */
#include "ui/db_format.h"

#include <cstdlib>

namespace rudodivo::ui::DBFormat {

namespace {

// from, from - step, ... down to `to` inclusive.
std::vector<int> descending(int from, int to, int step)
{
    // The step must be positive for the loop to end, and `to` is reached only when the step
    // divides the range.
    std::vector<int> values;
    for (int v = from; v >= to; v -= step)
        values.push_back(v);
    return values;
}

}  // namespace

QString db(int decibels)
{
    // Widened first because the magnitude of the lowest int does not fit in an int.
    const QString magnitude = QString::number(std::abs(static_cast<long long>(decibels))) + QStringLiteral(".0");
    if (decibels > 0)
        return QStringLiteral("+") + magnitude;
    if (decibels < 0)
        return QChar(0x2212) + magnitude;
    return magnitude;
}

const std::vector<int>& levelOptions()
{
    static const std::vector<int> values = descending(12, -20, 1);
    return values;
}

const std::vector<int>& micTrimOptions()
{
    return levelOptions();
}

const std::vector<int>& gateOptions()
{
    static const std::vector<int> values = descending(-6, -60, 2);
    return values;
}

const std::vector<int>& duckOptions()
{
    static const std::vector<int> values = descending(0, -24, 2);
    return values;
}

}  // namespace rudodivo::ui::DBFormat
