/*
 * Supplies the shell's link addresses and opens them in the browser. Stored settings replace the
 * defaults one by one, and an address is checked only when it is about to be opened.
 */
#include "ui/shell_links.h"

#include <QDesktopServices>
#include <QSettings>

namespace rudodivo::ui {

ShellLinks ShellLinks::defaults()
{
    return {QStringLiteral("https://korvel.app/"), QStringLiteral("https://korvel.app/rudodivo/manual/"),
            QStringLiteral("https://korvel.app/rudodivo/releases/")};
}

ShellLinks ShellLinks::read(const QSettings& settings)
{
    const ShellLinks fallback = defaults();
    const auto value = [&settings](const char* key, const QString& otherwise) {
        // A missing key gives an empty string too, so one test covers both cases.
        const QString stored = settings.value(QString::fromLatin1(key)).toString();
        return stored.isEmpty() ? otherwise : stored;
    };
    return {value(makerKey, fallback.makerPage), value(manualKey, fallback.manual),
            value(releaseKey, fallback.releasePage)};
}

QUrl webPageUrl(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    // Only web pages: a setting never makes the browser open a local file
    // or hand another scheme to some other program.
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    // A bare host name without a scheme is refused here, as is a scheme without a host. The
    // invalid QUrl returned makes openWebPage return false.
    if (!url.isValid() || !web || url.host().isEmpty())
        return {};
    return url;
}

bool openWebPage(const QString& address)
{
    const QUrl url = webPageUrl(address);
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace rudodivo::ui
