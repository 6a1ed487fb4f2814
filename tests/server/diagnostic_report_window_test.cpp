/*
 * Checks the text lines a diagnostic window produces from the figures of one reporting period. One
 * test feeds a full set of figures and pins the wording and order of the report; the other keeps
 * one window through five reports, because downlink counts are differences against what the
 * previous finish() was given.
 */
#include "server/diagnostic_report_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudodivo {
namespace {

using Lines = std::vector<std::string>;
using Sent = std::vector<DiagnosticReportWindow::SessionSent>;
using User = UplinkReport::User;
using Playout = UplinkReport::Playout;

TEST(DiagnosticReportWindowTest, TheReportKeepsItsOrderHeadDownlinkFeedsThenUplink)
{
    DiagnosticReportWindow window;
    DiagnosticReportWindow::Figures figures;
    figures.headLines = {"DIAG tick cadence: 250 ticks in 5000 ms", "DIAG tick compute: p50 0 ms"};
    // Each entry is user, session id and running total. Cleo is put first on purpose: the expected
    // lines have anna first, so input order must not carry through.
    figures.sentAudioFrames = {{"cleo", 7, 250}, {"anna", 3, 249}};
    figures.middleLines = {"DIAG bridge input: reads 250, misses 0 /250 ticks"};
    const Playout playout{.lateDroppedFrames = 0, .fillSamples = 1920, .targetSamples = 1920, .appliedRatioPpm = 0};
    // At 48 kHz, 960 concealed samples print as 20 ms, and a fill of 1920 samples prints as 2f,
    // two frames of 960.
    figures.uplinkUsers = {{"anna", User{960, 240, 0, 0, 1, playout}}};
    figures.roamsTotal = 2;
    EXPECT_EQ(window.finish(figures),
              (Lines{"DIAG tick cadence: 250 ticks in 5000 ms", "DIAG tick compute: p50 0 ms",
                     "DIAG downlink anna: sent 249 audio frames", "DIAG downlink cleo: sent 250 audio frames",
                     "DIAG bridge input: reads 250, misses 0 /250 ticks",
                     "uplink anna: concealed 20 ms, arrived 240/250 (dup 0), sessions 1, decodeFail 0, lateDropped 0, "
                     "fill 2f target 2f trim 0 ppm, roams 2 in 5s"}));
}

// Each window's downlink lines from the sessions' running totals: what each
// user's sessions sent since the last report.
TEST(DiagnosticReportWindowTest, ADownlinkLineAddsUpWhatTheUsersSessionsSentSinceTheLastReport)
{
    struct Window {
        const char* what;
        Sent sent;
        Lines lines;
    };
    // The rows build on each other and can't be reordered. In the fourth, bert's session 2 adds
    // 620 - 370 = 250 and his new session 11 adds 100 from zero, giving 350.
    const std::vector<Window> windows = {
        {"first report: every session from zero",
         {{"anna", 1, 250}, {"bert", 2, 120}},
         {"DIAG downlink anna: sent 250 audio frames", "DIAG downlink bert: sent 120 audio frames"}},
        {"bert sent nothing in the window: no line for him",
         {{"anna", 1, 500}, {"bert", 2, 120}},
         {"DIAG downlink anna: sent 250 audio frames"}},
        {"anna signs in again: her new session counts from zero",
         {{"anna", 9, 40}, {"bert", 2, 370}},
         {"DIAG downlink anna: sent 40 audio frames", "DIAG downlink bert: sent 250 audio frames"}},
        {"bert on two consoles: both sessions add up",
         {{"anna", 9, 290}, {"bert", 2, 620}, {"bert", 11, 100}},
         {"DIAG downlink anna: sent 250 audio frames", "DIAG downlink bert: sent 350 audio frames"}},
        {"everyone gone: no line", {}, {}},
    };
    // Declared outside the loop so the totals of one row are the baseline for the next.
    DiagnosticReportWindow window;
    for (const Window& w : windows) {
        DiagnosticReportWindow::Figures figures;
        figures.sentAudioFrames = w.sent;
        EXPECT_EQ(window.finish(figures), w.lines) << w.what;
    }
}

}  // namespace
}  // namespace rudodivo
