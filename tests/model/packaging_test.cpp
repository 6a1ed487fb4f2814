/*
 * Checks that the packaged MIME type and desktop entry agree with the constants the file choosers
 * use. The type definition is compiled by the desktop's own tool in a scratch folder, so the
 * system's MIME database stays untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "model/file_choosers.h"

namespace rudodivo {
namespace {

// The installed document type, read by the tools a desktop runs on it.
TEST(PackagingTest, TheDocumentTypeMapsTheExtensionAndTheDesktopEntryOpensIt)
{
    const std::filesystem::path packaging = RUDODIVO_PACKAGING;
    // `command -v` prints nothing for a tool that is not there; the test is then skipped, not
    // failed.
    if (testing::runCommand("command -v update-mime-database").out.empty()) {
        GTEST_SKIP() << "shared-mime-info is not installed";
    }
    testing::ScratchDirectory scratch;
    const std::filesystem::path mime = scratch.path() / "mime";
    // The tool reads definitions from the `packages` folder below its argument and writes `globs2`
    // beside that folder.
    std::filesystem::create_directories(mime / "packages");
    std::filesystem::copy_file(packaging / "korvel-rudodivo-config.xml",
                               mime / "packages" / "korvel-rudodivo-config.xml");
    const testing::CommandOutput updated = testing::runCommand("update-mime-database '" + mime.string() + "' 2>&1");
    EXPECT_EQ(updated.status, 0) << updated.out;
    // Lines in `globs2` begin with a weight, so the search covers only the type and pattern after
    // it.
    EXPECT_NE(testing::readBytes(mime / "globs2")
                  .find(std::string(configDocumentMimeType) + ":*." + configDocumentExtension + "\n"),
              std::string::npos)
        << testing::readBytes(mime / "globs2");

    const std::string entry = testing::readBytes(packaging / "app.korvel.rudodivo.server.desktop");
    // The leading line feed ties the key to the start of a line.
    EXPECT_NE(entry.find("\nMimeType=" + std::string(configDocumentMimeType) + ";\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=rudodivo-server %f\n"), std::string::npos);
}

}  // namespace
}  // namespace rudodivo
