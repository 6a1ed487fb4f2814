#pragma once

// The file choosers the model asks the window for, without any window code:
// where to save an exported configuration or a diagnostics report, and which
// configuration document to restore. The admin window implements them with
// its dialogs; tests give scripted answers. None when headless.
//
// Main thread. A call blocks in a modal loop until the administrator
// answers, and the model may change underneath meanwhile, so callers read
// their state again afterwards.

#include <filesystem>
#include <optional>
#include <string>

namespace rudodivo {

// Exported configurations: "<name>.kvrudodivo", of this shared-mime-info type
// (packaging/korvel-rudodivo-config.xml).
inline constexpr const char* configDocumentExtension = "kvrudodivo";
inline constexpr const char* configDocumentMimeType = "application/x-korvel-rudodivo-config";

class FileChoosers {
public:
    virtual ~FileChoosers() = default;

    // A save dialog that offers only configuration documents (the extension
    // cannot be changed), suggesting `suggestedName`; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseConfigExportDestination(const std::string& suggestedName) = 0;
    // An open dialog for one configuration document; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseConfigDocument() = 0;
    // A save dialog for any file, suggesting `suggestedName`; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseDiagnosticsDestination(const std::string& suggestedName) = 0;
};

}  // namespace rudodivo
