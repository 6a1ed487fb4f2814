/*
 * Answers the model's three requests for a file with Qt's file dialogs, using DesignAlert's anchor
 * window as parent. The save dialogs open on the suggested name in the home directory, and the
 * open dialog starts in the home directory itself. Each answer passes through chosenPath, and only
 * the configuration export then goes on to withConfigDocumentExtension.
 */
#include "ui/design_file_choosers.h"

#include <QDir>
#include <QFileDialog>

#include "ui/config_document.h"
#include "ui/design_alert.h"

namespace rudodivo::ui {

namespace {

QString configDocumentFilter()
{
    return QStringLiteral("Korvel Rudodivo configuration (*.%1)").arg(QString::fromLatin1(configDocumentExtension));
}

// Qt's static dialogs return an empty string on cancel; turning it into nullopt here keeps an
// empty path from reaching the caller.
std::optional<std::filesystem::path> chosenPath(const QString& chosen)
{
    if (chosen.isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

QString suggestedPath(const std::string& name)
{
    return QDir::home().filePath(QString::fromStdString(name));
}

}  // namespace

std::filesystem::path withConfigDocumentExtension(const std::filesystem::path& path)
{
    if (isConfigDocument(path.string()))
        return path;
    std::filesystem::path extended = path;
    // += appends to the whole name, where replace_extension would drop what follows the last dot:
    // "site.v2" becomes "site.v2.kvrudodivo", not "site.kvrudodivo".
    extended += std::string(".") + configDocumentExtension;
    return extended;
}

std::optional<std::filesystem::path> DesignFileChoosers::chooseConfigExportDestination(const std::string& suggestedName)
{
    const QString chosen =
        QFileDialog::getSaveFileName(DesignAlert::anchorWindow(), QStringLiteral("Save Configuration"),
                                     suggestedPath(suggestedName), configDocumentFilter());
    const std::optional<std::filesystem::path> path = chosenPath(chosen);
    if (!path)
        return std::nullopt;
    return withConfigDocumentExtension(*path);
}

std::optional<std::filesystem::path> DesignFileChoosers::chooseConfigDocument()
{
    return chosenPath(QFileDialog::getOpenFileName(DesignAlert::anchorWindow(), QStringLiteral("Restore Configuration"),
                                                   QDir::homePath(), configDocumentFilter()));
}

std::optional<std::filesystem::path> DesignFileChoosers::chooseDiagnosticsDestination(const std::string& suggestedName)
{
    return chosenPath(QFileDialog::getSaveFileName(DesignAlert::anchorWindow(), QStringLiteral("Export Diagnostics"),
                                                   suggestedPath(suggestedName)));
}

}  // namespace rudodivo::ui
