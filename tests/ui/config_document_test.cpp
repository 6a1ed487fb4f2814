// Which of the documents handed to the application is restored.

#include <gtest/gtest.h>

#include "ui/config_document.h"
#include "ui/design_file_choosers.h"

namespace rudodivo::ui {
namespace {

// Order decides between several matches: with one.txt, two.kvrudodivo and three.kvrudodivo the
// second path is returned. The path comes back exactly as given, with its own capitals and, if
// relative, still relative. No match gives nullopt.
TEST(ConfigDocument, TheFirstKvrudodivoInAnyCaseIsTaken)
{
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"/home/a/notes.txt"}, std::nullopt},
        {{"/home/a/x.KVRUDODIVO"}, "/home/a/x.KVRUDODIVO"},
        {{"/home/a/x.kvRudoDivo"}, "/home/a/x.kvRudoDivo"},
        {{"/a/one.txt", "/a/two.kvrudodivo", "/a/three.kvrudodivo"}, "/a/two.kvrudodivo"},
        {{"/a/kvrudodivo"}, std::nullopt},        // a name, no extension
        {{"/a/x.kvrudodivo.bak"}, std::nullopt},  // another extension
        {{"/a/.kvrudodivo"}, std::nullopt},       // a hidden file, no extension
        {{"relative/c.kvrudodivo"}, "relative/c.kvrudodivo"},
    };
    for (const Case& c : cases) {
        // The message names the first path of the case; the empty list needs its own text because
        // front() on an empty vector is undefined.
        EXPECT_EQ(firstConfigDocument(c.paths), c.chosen) << (c.paths.empty() ? "(none)" : c.paths.front());
    }
}

}  // namespace
}  // namespace rudodivo::ui

namespace rudodivo::ui {
namespace {

// An extension already there is recognised in any case and keeps its spelling. A different one is
// kept and added to, so Studio.json becomes Studio.json.kvrudodivo.
TEST(ConfigDocument, ExportNamesGetTheExtensionOnce)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/Studio", "/home/a/Studio.kvrudodivo"},
        {"/home/a/Studio.kvrudodivo", "/home/a/Studio.kvrudodivo"},
        {"/home/a/Studio.KVRUDODIVO", "/home/a/Studio.KVRUDODIVO"},
        {"/home/a/Studio.json", "/home/a/Studio.json.kvrudodivo"},
    };
    for (const auto& [chosen, written] : cases)
        EXPECT_EQ(withConfigDocumentExtension(chosen).string(), written) << chosen;
}

}  // namespace
}  // namespace rudodivo::ui
