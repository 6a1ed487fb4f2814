#pragma once

// The model's file choosers as the desktop's file dialogs, over the admin
// window: a save dialog for configuration documents (".kvrudodivo" is
// added when the name lacks it), an open dialog for one configuration
// document, and a save dialog for the diagnostics report. Each runs
// modally and answers none when cancelled. Main thread.

#include "model/file_choosers.h"

namespace rudodivo::ui {

class DesignFileChoosers final : public FileChoosers {
public:
    std::optional<std::filesystem::path> chooseConfigExportDestination(const std::string& suggestedName) override;
    std::optional<std::filesystem::path> chooseConfigDocument() override;
    std::optional<std::filesystem::path> chooseDiagnosticsDestination(const std::string& suggestedName) override;
};

// `path` with ".kvrudodivo" added unless its extension already is that (in
// any case).
std::filesystem::path withConfigDocumentExtension(const std::filesystem::path& path);

}  // namespace rudodivo::ui
