// The hosts consoles signed in from and their networks, on an injected
// clock: how long a note lasts, what is worth saving, and notes given back
// after a restart.
#include "engine/known_hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace rudodivo {
namespace {

using Note = KnownHosts::Note;

TEST(KnownHosts, AHostAndItsNetworkAreKnownForADayAfterTheirLastNote)
{
    KnownHosts known;
    known.note("192.0.2.7", 100);
    known.note("2001:db8:1:2::5", 200);
    EXPECT_TRUE(known.knowsHost("192.0.2.7", 100));
    EXPECT_FALSE(known.knowsHost("192.0.2.8", 100));
    EXPECT_TRUE(known.knowsNetwork("192.0.2.0/24", 100));
    EXPECT_FALSE(known.knowsNetwork("192.0.3.0/24", 100));
    EXPECT_TRUE(known.knowsNetwork("2001:db8:1:2::/64", 200));
    // 86,400 s after its note the host is a stranger again.
    EXPECT_TRUE(known.knowsHost("192.0.2.7", 86'499));
    EXPECT_FALSE(known.knowsHost("192.0.2.7", 86'500));
    EXPECT_FALSE(known.knowsNetwork("192.0.2.0/24", 86'500));
    // A host of the network noted later keeps the network known.
    known.note("192.0.2.9", 50'000);
    EXPECT_TRUE(known.knowsNetwork("192.0.2.0/24", 86'500));
}

// The notes, oldest first.
std::vector<Note> notesInOrder(const KnownHosts& known, double now)
{
    std::vector<Note> notes = known.notes(now);
    std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    return notes;
}

TEST(KnownHosts, NotesAreThoseOfTheLastDay)
{
    KnownHosts known;
    known.note("192.0.2.7", 300);
    known.note("192.0.2.8", 100);
    known.note("198.51.100.1", 200);
    known.note("192.0.2.8", 400);
    EXPECT_EQ(notesInOrder(known, 1000),
              (std::vector<Note>{{"198.51.100.1", 200}, {"192.0.2.7", 300}, {"192.0.2.8", 400}}));
    EXPECT_EQ(notesInOrder(known, 86'650), (std::vector<Note>{{"192.0.2.7", 300}, {"192.0.2.8", 400}}));
}

TEST(KnownHosts, ChangesMoveForANewHostAndForANoteAnHourOld)
{
    KnownHosts known;
    EXPECT_EQ(known.changes(), 0u);
    known.note("192.0.2.7", 100);
    EXPECT_EQ(known.changes(), 1u);
    // Signing in again within the hour changes nothing worth saving.
    known.note("192.0.2.7", 3699);
    EXPECT_EQ(known.changes(), 1u);
    // An hour after the note kept, it is.
    known.note("192.0.2.7", 7299);
    EXPECT_EQ(known.changes(), 2u);
    known.note("192.0.2.8", 7300);
    EXPECT_EQ(known.changes(), 3u);
}

TEST(KnownHosts, AHostAndAnEndpointNotedEveryFiveMinutesAreWorthSavingAgainEachHour)
{
    // A console that stays signed in: housekeeping notes its host, and its
    // endpoint with it, every 300 s. The note saved at 0 is an hour old at
    // 3,600 s, and the one saved then at 7,200 s, however often the host or
    // the endpoint was noted between.
    KnownHosts host;
    KnownHosts endpoint;
    struct Step {
        double at;
        uint64_t hostChanges;
        uint64_t endpointChanges;
    };
    const Step steps[] = {{0, 1, 2}, {300, 1, 2}, {3300, 1, 2}, {3600, 2, 4}, {3900, 2, 4}, {6900, 2, 4}, {7200, 3, 6}};
    for (const Step& step : steps) {
        host.note("192.0.2.7", step.at);
        EXPECT_EQ(host.changes(), step.hostChanges) << "at " << step.at;
        endpoint.noteSignIn("192.0.2.7:40000", step.at);
        EXPECT_EQ(endpoint.changes(), step.endpointChanges) << "at " << step.at;
    }
}

TEST(KnownHosts, RestoredNotesAreKnownAndThosePastADayAreLeftOut)
{
    KnownHosts known;
    // Given back at the start of a run (its clock at 0): a day ago and a
    // second, an hour ago, and a host listed twice.
    known.restore(
        KnownHosts::Notes{{{"192.0.2.7", -86'401}, {"192.0.2.8", -3600}, {"198.51.100.1", -60}, {"192.0.2.8", -7200}},
                          {}},
        0);
    EXPECT_FALSE(known.knowsHost("192.0.2.7", 0));
    EXPECT_TRUE(known.knowsHost("192.0.2.8", 0));
    EXPECT_TRUE(known.knowsNetwork("198.51.100.0/24", 0));
    EXPECT_EQ(notesInOrder(known, 0), (std::vector<Note>{{"192.0.2.8", -3600}, {"198.51.100.1", -60}}));
    // The newest note of 192.0.2.8 holds: it is forgotten a day after it.
    EXPECT_TRUE(known.knowsHost("192.0.2.8", 82'799));
    EXPECT_FALSE(known.knowsHost("192.0.2.8", 82'800));
}

TEST(KnownHosts, ASignInNotesItsHostItsNetworkAndItsEndpoint)
{
    KnownHosts known;
    known.noteSignIn("::ffff:192.0.2.7.40000", 100);
    EXPECT_TRUE(known.knowsHost("192.0.2.7", 100));
    EXPECT_TRUE(known.knowsNetwork("192.0.2.0/24", 100));
    EXPECT_TRUE(known.knowsEndpoint("::ffff:192.0.2.7.40000", 100));
    EXPECT_FALSE(known.knowsEndpoint("::ffff:192.0.2.7.40001", 100));
    EXPECT_EQ(known.kept(200), (KnownHosts::Notes{{{"192.0.2.7", 100}}, {{"::ffff:192.0.2.7.40000", 100}}}));
    // A new endpoint of the host is worth saving; the same one again within
    // the hour is not, and an hour after that note it is, as is its host an
    // hour after its own note at 100.
    EXPECT_EQ(known.changes(), 2u);
    known.noteSignIn("::ffff:192.0.2.7.40001", 200);
    EXPECT_EQ(known.changes(), 3u);
    known.noteSignIn("::ffff:192.0.2.7.40001", 3699);
    EXPECT_EQ(known.changes(), 3u);
    known.noteSignIn("::ffff:192.0.2.7.40001", 3700);
    EXPECT_EQ(known.changes(), 4u);
    known.noteSignIn("::ffff:192.0.2.7.40001", 3800);
    EXPECT_EQ(known.changes(), 5u);
}

TEST(KnownHosts, RestoredEndpointsAreKnownAndThosePastADayAreLeftOut)
{
    KnownHosts known;
    known.restore(KnownHosts::Notes{{{"192.0.2.7", -60}},
                                    {{"192.0.2.7:40000", -60}, {"192.0.2.7:40001", -86'400}, {"192.0.2.8:40000", -10}}},
                  0);
    EXPECT_TRUE(known.knowsEndpoint("192.0.2.7:40000", 0));
    EXPECT_FALSE(known.knowsEndpoint("192.0.2.7:40001", 0));
    EXPECT_TRUE(known.knowsEndpoint("192.0.2.8:40000", 0));
    std::vector<Note> endpoints = known.endpointNotes(0);
    std::sort(endpoints.begin(), endpoints.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    EXPECT_EQ(endpoints, (std::vector<Note>{{"192.0.2.7:40000", -60}, {"192.0.2.8:40000", -10}}));
    // An endpoint alone does not make its host known.
    EXPECT_FALSE(known.knowsHost("192.0.2.8", 0));
}

}  // namespace
}  // namespace rudodivo
