// What the process settles before the application object runs: signals,
// the display, and Qt's own texts.
#pragma once

// SIGTERM, SIGHUP and SIGINT are caught here and served by the event loop
// once the application exists (the run ends first, then the process dies of
// the signal).
// Returns false, after one line on stderr, when the tool cannot run (no
// display to show its window on); main then ends with status 1.
bool PrepareProcess(int argc, char** argv);
