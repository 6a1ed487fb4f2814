/*
 * Reads the desktop's title-bar double-click setting from a source picked once, at construction.
 * KWin's file is read synchronously, while for GNOME a child process is started and its signals
 * lead to finishGsettings. process_ is set from the launch until finishGsettings clears it, so it
 * both blocks a second launch and shows whether a result was already handled.
 */
#include "ui/desktop_title_bar_reader.h"

#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <utility>

namespace rudodivo::ui {

namespace {

// gsettings prints the value as GVariant text: a string between single
// quotes, then a newline.
QString gsettingsStringValue(const QByteArray& output)
{
    QString text = QString::fromUtf8(output).trimmed();
    // The size test matters because a lone quote both starts and ends with one. 'toggle-maximize'
    // has 17 characters with its quotes, and mid(1, 15) leaves the word.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// A real answer is a word or two; anything longer is not one.
constexpr qint64 gsettingsOutputLimit = 256;

}  // namespace

// desktop_ is computed from sources_, not from the moved-from parameter, so sources_ must stay
// declared before desktop_.
DesktopTitleBarReader::DesktopTitleBarReader(TitleBarPreferenceSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), desktop_(titleBarDesktop(sources_.currentDesktop))
{
}

DesktopTitleBarReader::~DesktopTitleBarReader()
{
    if (process_ != nullptr) {
        // The connections go first, because waitForFinished can emit finished and its handler
        // would run on an object being destroyed. The wait is limited to 100 ms.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(100);
    }
}

void DesktopTitleBarReader::refresh()
{
    if (!desktop_)
        return;
    switch (*desktop_) {
    case TitleBarDesktop::kde:
        readKWin();
        break;
    case TitleBarDesktop::gnome:
        startGsettings();
        break;
    }
}

void DesktopTitleBarReader::readKWin()
{
    if (sources_.kwinConfig.empty())
        return;
    const QSettings kwinrc(QString::fromStdString(sources_.kwinConfig.string()), QSettings::IniFormat);
    const QVariant command = kwinrc.value(QStringLiteral("Windows/TitlebarDoubleClickCommand"));
    // A missing key gives an invalid QVariant, which leaves the earlier preference in place.
    if (kwinrc.status() == QSettings::NoError && command.isValid())
        preference_ = DesktopTitleBarPreference{TitleBarDesktop::kde, command.toString()};
}

void DesktopTitleBarReader::startGsettings()
{
    if (process_ != nullptr)
        return;
    auto* process = new QProcess(this);
    process_ = process;
    process->setProgram(sources_.gsettingsProgram);
    process->setArguments({QStringLiteral("get"), QStringLiteral("org.gnome.desktop.wm.preferences"),
                           QStringLiteral("action-double-click-titlebar")});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        finishGsettings(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that did not start never finishes.
        if (error == QProcess::FailedToStart)
            finishGsettings(false);
    });
    // With the process as context object, the timer does nothing once the process is deleted. A
    // killed process finishes with CrashExit, so it counts as a failed read.
    QTimer::singleShot(sources_.gsettingsTimeout, process, [process] { process->kill(); });
    process->start();
}

void DesktopTitleBarReader::finishGsettings(bool succeeded)
{
    QProcess* process = process_;
    // Cleared before the result is used, so a further call for the same process returns at the
    // null check.
    process_ = nullptr;
    if (process == nullptr)
        return;
    if (succeeded) {
        const QString value = gsettingsStringValue(process->read(gsettingsOutputLimit));
        if (!value.isEmpty())
            preference_ = DesktopTitleBarPreference{TitleBarDesktop::gnome, value};
    }
    // This runs inside one of the process's own signals, so deleting it directly would destroy the
    // sender while it is still emitting.
    process->deleteLater();
}

}  // namespace rudodivo::ui
