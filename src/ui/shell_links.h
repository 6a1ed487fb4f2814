#pragma once

// The web pages the shell opens: the maker's page (sidebar footer, Help),
// the online manual ("Manual") and the release page ("Check for Software
// Update": this build has no updater of its own, so the check is a look at
// the published releases). Each is a setting of the application
// (QSettings, group "links") with a default, so a deployment can point them
// elsewhere. Main thread.

#include <QString>
#include <QUrl>

class QSettings;

namespace rudodivo::ui {

struct ShellLinks {
    QString makerPage;
    QString manual;
    QString releasePage;

    static constexpr const char* makerKey = "links/makerPage";
    static constexpr const char* manualKey = "links/manual";
    static constexpr const char* releaseKey = "links/releasePage";

    static ShellLinks defaults();
    // The settings' values, a default for each one missing or empty.
    static ShellLinks read(const QSettings& settings);
};

// Opens `address` in the default browser; an address that is not an
// absolute http or https URL does nothing. Returns whether it was handed on.
bool openWebPage(const QString& address);
// The URL `address` names when it is an absolute http or https URL with a
// host; else an invalid one.
QUrl webPageUrl(const QString& address);

}  // namespace rudodivo::ui
