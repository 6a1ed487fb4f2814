// The journal's lines for what loading a configuration file left out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/left_out_journal.h"

namespace rudodivo {
namespace {

TEST(LeftOutJournal, OneLinePerRecordNamedThenTheCountAndWhatBecameOfTheFile)
{
    // With nothing left out there are no lines at all, not even one with the closing text.
    EXPECT_TRUE(leftOutJournalLines("Loading", "config.json", LeftOut(), "Kept.").empty());

    // Lines follow the order of adding, each opening with the verb and the file name, and the
    // count comes last: two records make three lines.
    LeftOut two;
    two.add("group \"A\" (id X): past the 128 groups kept");
    two.add("program feeds 129 to 130: past the 128 kept");
    EXPECT_EQ(
        leftOutJournalLines("Restoring", "show.kvrudodivo", two, ""),
        (std::vector<std::string>{"Restoring show.kvrudodivo left out group \"A\" (id X): past the 128 groups kept",
                                  "Restoring show.kvrudodivo left out program feeds 129 to 130: past the 128 kept",
                                  "Restoring show.kvrudodivo left out 2 records."}));

    LeftOut many;
    // add() also takes a callable that makes the text. `i` is captured by value, so each one keeps
    // its own number whenever it is called.
    for (int i = 1; i <= 40; ++i)
        many.add(
            [i] { return "account \"op\" (id " + std::to_string(i) + "): an earlier account has this user name"; });
    const std::vector<std::string> lines = leftOutJournalLines("Loading", "config.json", many, "It stays as it is.");
    // 32 named records and one closing line make 33. Index 31 is thus the last named record, and
    // the closing line still counts all 40.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[31], "Loading config.json left out account \"op\" (id 32): an earlier account has this user name");
    EXPECT_EQ(lines[32], "Loading config.json left out 40 records (the first 32 named above). It stays as it is.");
}

}  // namespace
}  // namespace rudodivo
