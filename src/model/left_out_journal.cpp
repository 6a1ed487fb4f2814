/*
 * Words the journal lines for records that loading left out, all sharing one prefix, with the
 * summary last.
 */
#include "model/left_out_journal.h"

namespace rudodivo {

std::vector<std::string> leftOutJournalLines(std::string_view action, std::string_view fileName, const LeftOut& leftOut,
                                             std::string_view afterwards)
{
    std::vector<std::string> lines;
    if (leftOut.empty()) {
        return lines;
    }
    const std::string prefix = std::string(action) + " " + std::string(fileName) + " left out ";
    for (const std::string& record : leftOut.named()) {
        lines.push_back(prefix + record);
    }
    std::string summary = prefix + std::to_string(leftOut.count()) + (leftOut.count() == 1 ? " record" : " records");
    // The list of names can be shorter than the count: with 25 left out and 20 named, the summary
    // reads "25 records (the first 20 named above)."
    if (leftOut.count() > leftOut.named().size()) {
        summary += " (the first " + std::to_string(leftOut.named().size()) + " named above)";
    }
    summary += ".";
    if (!afterwards.empty()) {
        summary += " " + std::string(afterwards);
    }
    lines.push_back(std::move(summary));
    return lines;
}

}  // namespace rudodivo
