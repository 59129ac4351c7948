// Purgent as a program: start-up, the debug mode, the run of the notice and
// the end.
//
// RunPurgent is the whole of main(). It starts the base library under the
// fixed name "Purgent" (the command line, "multiinstancekill=" with its
// 5000 ms pause, the debug log with "Debug", "DebugEx", "NoLogging" and
// "NoODS"), then Purgent's own debug start: with "Debug" or "DebugEx" the log
// is written even when "NoLogging" is given too, and unhandled exceptions are
// written to it. The log's first line is the program path followed by
// " started by " and the user's name; its last, in debug mode, the program
// path followed by " ended!". Without "Debug" or "DebugEx" nothing is logged.
//
// Two environment variables shorten the wait for tests:
// VARNIS_PURGENT_POLL_MS (the poll interval, default 500, at least 1) and
// VARNIS_PURGENT_WAIT_LIMIT_MS (the time limit, default two hours). Values
// that are not whole numbers of milliseconds are ignored.
//
// Main thread only.
#pragma once

#include "purgent/main_form.h"

namespace varnis::purgent {

int RunPurgent(int argc, char** argv);

// The wait settings, with what the environment gives for tests.
WaitSettings WaitSettingsFromEnvironment();

// Purgent's debug start and end (called by RunPurgent; tests call them to
// look at what they log).
void InitPurgentDebug();
void FinishPurgentDebug();

// Whether "Debug" or "DebugEx" was given.
bool IsPurgentDebugMode();

// Writes the exception being handled (call it from a catch block) to the
// debug log as an unhandled exception:
// two empty lines, "-- Unhandled-Exception --", "[<type>] <message>",
// 25 dashes, two empty lines.
void LogUnhandledException();

}  // namespace varnis::purgent
