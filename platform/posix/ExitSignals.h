// The signals that end a process from outside (SIGTERM, SIGHUP, SIGINT),
// turned into bytes on a pipe, so that the program ends its work on its own
// thread and in its own time instead of inside a handler. A second signal
// while the first is being served ends the process at once.
#pragma once

namespace exit_signals
{

// Installs the handlers. Returns the pipe's read end (non-blocking,
// close-on-exec), readable once a signal has come; -1 when it cannot be made.
// Idempotent: a second call returns the same descriptor.
int Install();

// The first signal received (and not yet taken), 0 when none; drains the pipe.
int Take();

// The signal received first, taken or not; 0 when none has come.
int Received();

// Ends the process as the signal's default action would, so that its parent
// sees a death by that signal; 128 + signal as an exit status should the
// signal not end it.
[[noreturn]] void Die(int signal);

} // namespace exit_signals
