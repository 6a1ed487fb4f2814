// An update of one user's settings derives only that user's tables again;
// after every step of each session history below, those tables, the talker
// lists and the names' order must be what a rebuild of every table from
// scratch gives, and a tick must mix the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mix/routing_inspector.h"
#include "mix/routing_matrix.h"
#include "mix_test_support.h"
#include "support/party_line_routing.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// Replays session histories on two matrices built from the same snapshot and demands that they
// agree. One relies on the updates its setters make; the other also rebuilds all its derived
// tables after each step and so serves as the reference. A history is plain data: the small
// functions below make its steps, and run() turns a step into a call on the matrix. The tables are
// compared after each step, and one mixed tick is compared at the end.
struct Step {
    enum class Op {
        join,
        leave,
        talk,
        listen,
        trims,
        group,
        privateTalk,
        privateEnd,
        unlatch
    };
    Op op;
    std::string user;
    // Slot bits for the talk, listen and trims steps, but an index into the snapshot's group order
    // for a group step.
    std::uint16_t mask = 0;
    std::string target;
};

// These helpers let a history read as a list of events; fields a step does not use are left at 0
// or empty.
Step join(std::string user)
{
    return {Step::Op::join, std::move(user), 0, ""};
}
Step leave(std::string user)
{
    return {Step::Op::leave, std::move(user), 0, ""};
}
Step talk(std::string user, std::uint16_t mask)
{
    return {Step::Op::talk, std::move(user), mask, ""};
}
Step listen(std::string user, std::uint16_t mask)
{
    return {Step::Op::listen, std::move(user), mask, ""};
}
// Trims of -6 dB on the slots of `mask`.
Step trims(std::string user, std::uint16_t mask)
{
    return {Step::Op::trims, std::move(user), mask, ""};
}
// The group at that index of the snapshot's order.
Step group(std::string user, std::uint16_t index)
{
    return {Step::Op::group, std::move(user), index, ""};
}
Step privateTalk(std::string user, std::string target)
{
    return {Step::Op::privateTalk, std::move(user), 0, std::move(target)};
}
// Ending private talk is an operation of its own, because run() has to pass no value and not an
// empty name.
Step privateEnd(std::string user)
{
    return {Step::Op::privateEnd, std::move(user), 0, ""};
}
Step unlatch()
{
    return {Step::Op::unlatch, "", 0, ""};
}

// Both matrices are driven through this one function, so they receive identical calls and can
// differ only in how their tables were derived.
void run(RoutingMatrix& matrix, const Step& step)
{
    switch (step.op) {
    case Step::Op::join:
        matrix.userJoined(step.user);
        break;
    case Step::Op::leave:
        matrix.userLeft(step.user);
        break;
    case Step::Op::talk:
        matrix.setTalkSlots(step.user, step.mask);
        break;
    case Step::Op::listen:
        matrix.setListenSlots(step.user, step.mask);
        break;
    case Step::Op::trims: {
        // All ten slots are written, so a trims step also resets slots outside its mask to 0. With
        // slots A and L in the mask, entries 0 and 3 become -12 half dB steps, which is -6 dB, and
        // the rest stay 0.
        std::vector<std::int8_t> halfDB(10, 0);
        for (std::size_t k = 0; k < halfDB.size(); ++k) {
            if (((step.mask >> k) & 1u) != 0) {
                halfDB[k] = -12;
            }
        }
        matrix.setSlotTrims(step.user, halfDB);
        break;
    }
    case Step::Op::group:
        // The lookup throws if a history names a group index that the snapshot does not have.
        matrix.setActiveGroup(step.user, matrix.snapshot().groupOrder.at(step.mask));
        break;
    case Step::Op::privateTalk:
        matrix.setPrivateTalk(step.user, step.target);
        break;
    case Step::Op::privateEnd:
        matrix.setPrivateTalk(step.user, std::nullopt);
        break;
    case Step::Op::unlatch:
        matrix.unlatchAll();
        break;
    }
}

// The party line of four channels in group 0 and, in group 1, B on the
// first slot and A on the second; every name may use both groups.
RoutingSnapshot twoGroups(const std::vector<std::string>& names)
{
    const PartyLine line;
    RoutingSnapshot s = line.snapshot(names);
    // The same two channels in swapped slots: slot A means A in group 0 but B in group 1, so a
    // switch of group changes where an unchanged mask leads.
    std::vector<std::optional<Uuid>> slots(10);
    slots[0] = line.b;
    slots[1] = line.a;
    s.groupSlots[groupID(2)] = slots;
    // Appended last, which makes it index 1 for the group steps.
    s.groupOrder.push_back(groupID(2));
    for (const std::string& name : names) {
        s.groupsAllowed[name].insert(groupID(2));
    }
    return s;
}

// The names must cover the users who are meant to talk and listen, since the snapshot's grants are
// made from them and not from the steps.
struct History {
    const char* name;
    std::vector<std::string> names;  // allowed by the snapshot
    std::vector<Step> steps;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const History& history, std::ostream* out)
{
    *out << history.name;
}

// Every user talking a constant frame of its own.
std::map<std::string, std::vector<float>> tickOf(RoutingMatrix& matrix, const std::vector<std::string>& names)
{
    // Frames are given for all names, including users who have left or never joined. The levels
    // differ, 0.01 for the first, 0.02 for the second and so on, so a missing or wrong talker
    // changes the mix.
    RoutingMatrix::FrameMap frames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        frames[names[i]] = constantFrame(0.01f * static_cast<float>(i + 1));
    }
    return matrix.mixTick(frames, std::nullopt, {}, {});
}

class RoutingUpdateByUserTest : public ::testing::TestWithParam<History> {};

// The reference also runs each step itself, because a rebuild derives tables from the users'
// settings and does not bring those settings up to date.
TEST_P(RoutingUpdateByUserTest, EveryStepLeavesTheTablesOfAFullRebuild)
{
    const History& history = GetParam();
    const RoutingSnapshot snapshot = twoGroups(history.names);
    RoutingMatrix byUser(snapshot, false);
    RoutingMatrix rebuilt(snapshot, false);
    for (std::size_t i = 0; i < history.steps.size(); ++i) {
        run(byUser, history.steps[i]);
        run(rebuilt, history.steps[i]);
        rebuilt.rebuildAllDerived();
        // Stops at the first step that differs, since later differences could merely follow from
        // it.
        ASSERT_EQ(RoutingInspector(byUser).derivedTables(), RoutingInspector(rebuilt).derivedTables())
            << "after step " << i;
    }
    // Samples are compared exactly. Floating-point sums can depend on the order of adding, so
    // talkers taken in another order could show up here too.
    EXPECT_EQ(tickOf(byUser, history.names), tickOf(rebuilt, history.names));
}

// Numbered from 0 just as in signIns(), so equal counts give a snapshot that allows exactly the
// consoles that sign in.
std::vector<std::string> consoles(int count)
{
    std::vector<std::string> names;
    for (int u = 0; u < count; ++u) {
        names.push_back(testing::partyLineConsoleName(u));
    }
    return names;
}

// Consoles signing in one by one, every third talking on A as it comes, the
// names out of name order ("console-10" sorts before "console-2").
std::vector<Step> signIns(int count)
{
    // For 40 consoles, numbers 0, 3, 6 up to 39 talk, which makes 14 talkers and 54 steps in all.
    // Talkers are thus added while later names are still missing.
    std::vector<Step> steps;
    for (int u = 0; u < count; ++u) {
        const std::string name = testing::partyLineConsoleName(u);
        steps.push_back(join(name));
        if (u % 3 == 0) {
            steps.push_back(talk(name, slotA));
        }
    }
    return steps;
}

// Deliberately not in name order, so the order of the snapshot's names and the sorted order cannot
// be confused.
const std::vector<std::string> crew{"cara", "anna", "dora", "bert", "emil"};

// The histories aim at updates that reach beyond one user's own entry: a talker placed between
// others, a second sign-in that drops a mask, and a target whose departure puts two callers back
// on their channels. "LeavingAndComingBack" also ends with the departure of emil, who never
// joined. In the last history bert's slot A means B, because he has moved to group 1 by then. The
// history's name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Histories, RoutingUpdateByUserTest,
    ::testing::Values(
        History{"SignInsOutOfNameOrder", consoles(40), signIns(40)},
        History{"JoinBetweenTalkersTakesItsPlaceInNameOrder",
                crew,
                {join("cara"), talk("cara", slotA | slotB), join("anna"), talk("anna", slotA), join("dora"),
                 talk("dora", slotA), join("bert"), talk("bert", slotA | slotP), join("emil")}},
        History{"TalkerSigningInAgainStopsTalking",
                crew,
                {join("anna"), join("bert"), talk("anna", slotA), talk("bert", slotA), join("anna")}},
        History{"LeavingAndComingBack",
                crew,
                {join("anna"), join("bert"), join("cara"), talk("bert", slotA | slotB), leave("bert"),
                 talk("anna", slotB), join("bert"), talk("bert", slotA), leave("anna"), leave("emil")}},
        History{"LeavingTargetReturnsItsPrivateCallersToTheirKeys",
                crew,
                {join("anna"), join("bert"), join("cara"), talk("anna", slotA), talk("cara", slotB),
                 privateTalk("anna", "bert"), privateTalk("cara", "bert"), leave("bert"), privateTalk("anna", "cara"),
                 privateEnd("anna")}},
        History{"GroupsListenMasksAndTrims",
                crew,
                {join("anna"), join("bert"), join("cara"), talk("anna", slotA | slotB), trims("bert", slotA | slotL),
                 group("bert", 1), talk("bert", slotA), listen("cara", slotB | slotL), group("anna", 1),
                 trims("anna", slotB), group("anna", 0), listen("bert", 0), unlatch(), talk("cara", slotP)}}),
    [](const ::testing::TestParamInfo<History>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rudodivo
