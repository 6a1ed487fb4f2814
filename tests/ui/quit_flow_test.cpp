// The quit flow as a state machine: the order of its steps, the refusals,
// a second request while one is pending, the failed save and the failed
// unregistering, and the stop without questions.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "ui/fake_shell_model.h"
#include "ui/quit_flow.h"

namespace rudodivo::ui {
namespace {

using StepLog = std::vector<std::string>;

// The flow with a hand-run event loop and the finish answers it gave.
struct QuitFlowRig {
    // The members are built in the order written, so steps, queued and finished exist before flow,
    // which is constructed from steps and calls back into the other two. The callbacks capture
    // this, so a rig must stay where it was made.
    rudodivo::testing::FakeShellModel steps;
    std::deque<std::function<void()>> queued;
    std::vector<bool> finished;
    QuitFlow flow{steps, [this](std::function<void()> work) { queued.push_back(std::move(work)); },
                  [this](bool quit) { finished.push_back(quit); }};

    void runQueued()
    {
        // The queue is checked again after each piece of work, so steps that queue the next step
        // are carried through to the end in one call.
        while (!queued.empty()) {
            // The work leaves the queue before it runs, so anything it queues lands behind it and
            // it can't be run twice.
            auto work = std::move(queued.front());
            queued.pop_front();
            work();
        }
    }
};

TEST(QuitFlow, AConfirmedQuitSavesThenDisarmsThenStops)
{
    QuitFlowRig rig;
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    // Answered before any step runs: the steps come on the event loop.
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating"}));
    // The flow is pending from the moment the quit is accepted, before the save has begun, until
    // the finish answer is given.
    EXPECT_TRUE(rig.flow.isPending());
    rig.runQueued();
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "disarm", "abandonLoad", "stop"}));
    EXPECT_EQ(rig.finished, std::vector<bool>{true});
    EXPECT_FALSE(rig.flow.isPending());
}

TEST(QuitFlow, ALockedInterfaceBeepsAndRefuses)
{
    QuitFlowRig rig;
    rig.steps.shownFlags.isUILocked = true;
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::cancel);
    // Draining the queue after the refusal shows that no step was left waiting. The lone beep also
    // shows that the lock is looked at before the question is asked.
    rig.runQueued();
    EXPECT_EQ(rig.steps.calls, StepLog{"beep"});
    EXPECT_TRUE(rig.finished.empty());

    // After unlocking, quitting works.
    rig.steps.shownFlags.isUILocked = false;
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    rig.runQueued();
    EXPECT_EQ(rig.finished, std::vector<bool>{true});
}

TEST(QuitFlow, ADeclinedConfirmationChangesNothing)
{
    QuitFlowRig rig;
    rig.steps.quitConfirmed = false;
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::cancel);
    rig.runQueued();
    EXPECT_EQ(rig.steps.calls, StepLog{"confirmQuit"});
    // The terminating flag is raised after the user's yes, so a declined quit has nothing to take
    // back.
    EXPECT_FALSE(rig.steps.shownFlags.isTerminating);
}

TEST(QuitFlow, ASecondRequestWhilePendingStartsNoSecondSave)
{
    QuitFlowRig rig;
    // With holdSave the fake keeps the save's completion in heldSave instead of answering, which
    // leaves the flow pending in the middle of a step.
    rig.steps.holdSave = true;
    ASSERT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    rig.runQueued();
    ASSERT_TRUE(rig.steps.heldSave);
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    rig.runQueued();
    EXPECT_EQ(rig.steps.count("save"), 1);
    EXPECT_EQ(rig.steps.count("confirmQuit"), 1);

    // Calling the held completion with true ends the one save, and the single finish answer below
    // serves all three requests.
    rig.steps.heldSave(true);
    rig.runQueued();
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "disarm", "abandonLoad", "stop"}));
    EXPECT_EQ(rig.finished, std::vector<bool>{true});
}

TEST(QuitFlow, AFailedSaveThenCancelKeepsTheApplicationRunning)
{
    QuitFlowRig rig;
    rig.steps.saveSucceeds = false;
    rig.steps.quitAnyway = false;
    rig.flow.requestQuit();
    rig.runQueued();
    EXPECT_EQ(rig.steps.confirmations, StepLog{"Configuration Not Saved"});
    // The log stops short of disarm, so crash recovery stays armed in an application that goes on
    // running, and cancelTermination lowers the flag raised by terminating.
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "cancelTermination"}));
    EXPECT_FALSE(rig.steps.shownFlags.isTerminating);
    // The earlier reply was later, so calling the quit off still owes an answer, which is false.
    EXPECT_EQ(rig.finished, std::vector<bool>{false});
    EXPECT_FALSE(rig.flow.isPending());

    // A later quit runs again from the start.
    rig.steps.saveSucceeds = true;
    // Clearing the log lets the second run be compared on its own; confirmQuit appears again
    // because the first consent isn't remembered.
    rig.steps.calls.clear();
    rig.flow.requestQuit();
    rig.runQueued();
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "disarm", "abandonLoad", "stop"}));
}

TEST(QuitFlow, AFailedSaveThenQuitAnywayQuits)
{
    QuitFlowRig rig;
    rig.steps.saveSucceeds = false;
    rig.steps.quitAnyway = true;
    rig.flow.requestQuit();
    rig.runQueued();
    // These are the same calls as after a good save: the fake records the question under
    // confirmations, not in calls.
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "disarm", "abandonLoad", "stop"}));
    EXPECT_EQ(rig.finished, std::vector<bool>{true});
}

TEST(QuitFlow, NotSavedMessageNamesTheLastError)
{
    EXPECT_EQ(QuitFlow::notSavedMessage("disk full"),
              "Saving the configuration failed (disk full). Quitting now loses the changes made in this session.");
    EXPECT_EQ(QuitFlow::disarmFailedMessage("no such file"),
              "The background recovery helper could not be stopped (no such file). Try Quit again.");
}

TEST(QuitFlow, AFailedDisarmWarnsAndCallsTheQuitOff)
{
    QuitFlowRig rig;
    rig.steps.disarmError = "permission denied";
    rig.flow.requestQuit();
    rig.runQueued();
    EXPECT_EQ(rig.steps.warnings, StepLog{"Could Not Disable Crash Recovery"});
    // The save comes before disarm, so the configuration is already written when the quit is
    // called off.
    EXPECT_EQ(rig.steps.calls, (StepLog{"confirmQuit", "terminating", "save", "disarm", "cancelTermination"}));
    EXPECT_EQ(rig.finished, std::vector<bool>{false});
}

TEST(QuitFlow, AStopWithoutQuestionsSavesDisarmsAndStopsPastFailures)
{
    QuitFlowRig rig;
    rig.steps.shownFlags.isUILocked = true;  // a signal is not refused by the lock
    rig.steps.saveSucceeds = false;
    rig.steps.disarmError = "gone";
    rig.flow.requestStop();
    rig.runQueued();
    // Each failure is logged as a problem right after its step and the next step runs anyway.
    // There is no confirmQuit, as a stop asks nothing.
    EXPECT_EQ(rig.steps.calls, (StepLog{"terminating", "save", "problem", "disarm", "problem", "abandonLoad", "stop"}));
    EXPECT_TRUE(rig.steps.confirmations.empty());
    EXPECT_TRUE(rig.steps.warnings.empty());
    EXPECT_EQ(rig.finished, std::vector<bool>{true});

    // Finished: later requests do nothing.
    rig.flow.requestStop();
    EXPECT_EQ(rig.flow.requestQuit(), QuitFlow::Reply::later);
    rig.runQueued();
    EXPECT_EQ(rig.steps.count("save"), 1);
}

TEST(QuitFlow, AStopDuringAPendingQuitTakesOverWithoutQuestions)
{
    QuitFlowRig rig;
    rig.steps.holdSave = true;
    rig.steps.saveSucceeds = false;
    rig.flow.requestQuit();
    rig.runQueued();
    rig.flow.requestStop();
    // In a plain quit this failure would raise the not-saved question. The stop that came in
    // meanwhile makes the flow carry on without it, using the save already under way.
    rig.steps.heldSave(false);
    rig.runQueued();
    EXPECT_TRUE(rig.steps.confirmations.empty());
    EXPECT_EQ(rig.steps.count("save"), 1);
    EXPECT_EQ(rig.steps.count("stop"), 1);
    EXPECT_EQ(rig.finished, std::vector<bool>{true});
}

}  // namespace
}  // namespace rudodivo::ui
