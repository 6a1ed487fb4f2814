#pragma once

// Operator dialogs for tests: each alert is answered from a script and kept.

#include <deque>
#include <string>
#include <vector>

#include "model/operator_dialogs.h"

namespace rudodivo::testing {

// Answers each alert with the next scripted answer (closed when none is
// left) and keeps what was asked.
class ScriptedDialogs : public OperatorDialogs {
public:
    AlertAnswer runCenteredModalAlert(const AlertRequest& request) override
    {
        shown.push_back(request);
        if (answers.empty())
            return {};
        AlertAnswer next = answers.front();
        answers.pop_front();
        return next;
    }
    void releaseKeyboardFocus() override { ++focusReleases; }

    std::vector<std::string> warnings() const
    {
        std::vector<std::string> texts;
        for (const AlertRequest& request : shown) {
            if (!request.pinFields)
                texts.push_back(request.title + ": " + request.message);
        }
        return texts;
    }

    std::deque<AlertAnswer> answers;
    std::vector<AlertRequest> shown;
    int focusReleases = 0;
};

}  // namespace rudodivo::testing
