#pragma once

// Starting the server again and collecting the ones that ended. Called only
// from the watchdog's one thread.

#include <string>

namespace rudodivo::watchdog {

// Blocks SIGCHLD so ended children are collected by waitForChildren instead
// of interrupting the loop. Call once at start, before the first relaunch.
void blockChildSignals();

// Starts `serverPath` with no arguments, the watchdog's environment, default
// signal handling and an empty signal mask, in a process group of its own (a
// terminal's or the watchdog's group signals never reach it). True when the
// program was started.
bool relaunch(const std::string& serverPath);

// Whether the server this watchdog started last is still running. A server
// takes its lock only once it has started up, which on a loaded machine can
// take longer than a check's interval; until it ends, the one starting counts
// as running and is not started a second time beside it.
bool relaunchedServerRunning();

// Sleeps `milliseconds`, collecting every child that ends meanwhile (and any
// that ended before), so no ended server stays a zombie.
void waitForChildren(long milliseconds);

}  // namespace rudodivo::watchdog
