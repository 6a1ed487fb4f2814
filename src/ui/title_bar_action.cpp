/*
 * Maps title bar preference strings to a TitleBarAction. The QSettings overload picks the source:
 * a stored setting first, then the desktop's preference, then the default, zoom. Each desktop has
 * its own vocabulary and its own mapping function, and the values are compared case-sensitively.
 */
#include "ui/title_bar_action.h"

#include <QSettings>
#include <QStringList>

namespace rudodivo::ui {

namespace {

TitleBarAction gnomeTitleBarAction(QStringView value)
{
    if (value == u"toggle-maximize" || value == u"toggle-maximize-horizontally" ||
        value == u"toggle-maximize-vertically")
        return TitleBarAction::zoom;
    if (value == u"minimize")
        return TitleBarAction::hide;
    if (value == u"none")
        return TitleBarAction::none;
    // An unlisted value zooms here and in the KWin mapping, whereas an unlisted stored setting
    // gives none.
    return TitleBarAction::zoom;
}

TitleBarAction kwinTitleBarAction(QStringView value)
{
    if (value == u"Maximize" || value == u"Maximize (vertical only)" || value == u"Maximize (horizontal only)")
        return TitleBarAction::zoom;
    if (value == u"Minimize")
        return TitleBarAction::hide;
    if (value == u"Nothing")
        return TitleBarAction::none;
    return TitleBarAction::zoom;
}

}  // namespace

std::optional<TitleBarDesktop> titleBarDesktop(std::string_view currentDesktop)
{
    // The input is a colon-separated list and the first known name wins, in any letter case:
    // "ubuntu:GNOME" gives gnome.
    const QStringList names = QString::fromUtf8(currentDesktop.data(), static_cast<qsizetype>(currentDesktop.size()))
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return TitleBarDesktop::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return TitleBarDesktop::kde;
    }
    return std::nullopt;
}

TitleBarAction titleBarAction(const DesktopTitleBarPreference& preference)
{
    switch (preference.desktop) {
    case TitleBarDesktop::gnome:
        return gnomeTitleBarAction(preference.value);
    case TitleBarDesktop::kde:
        return kwinTitleBarAction(preference.value);
    }
    return TitleBarAction::zoom;
}

TitleBarAction titleBarAction(const QString* setting)
{
    // Null stands for "nothing stored" and must be tested first, since the comparisons after it
    // dereference the pointer.
    if (setting == nullptr || *setting == QLatin1String("Maximize"))
        return TitleBarAction::zoom;
    if (*setting == QLatin1String("Minimize"))
        return TitleBarAction::hide;
    if (*setting == QLatin1String("Fill"))
        return TitleBarAction::fill;
    return TitleBarAction::none;
}

TitleBarAction titleBarAction(const QSettings& settings, const std::optional<DesktopTitleBarPreference>& desktop)
{
    const QVariant stored = settings.value(QString::fromLatin1(titleBarSettingKey));
    // Only an absent key falls through to the desktop. A stored text that matches no known value
    // still counts as stored, so it gives none and the desktop's preference is not consulted.
    if (stored.isValid()) {
        const QString text = stored.toString();
        return titleBarAction(&text);
    }
    return desktop ? titleBarAction(*desktop) : titleBarAction(nullptr);
}

}  // namespace rudodivo::ui
