#pragma once
// Termination signals (SIGINT, SIGTERM, SIGHUP) handed to one waiting thread, whichever
// thread the kernel interrupts.
namespace ombrix::signals {

// Replaces the default action (ending the process) with a note for waitTermination.
void catchTermination();
// Waits for one caught signal; returns its number. One waiter takes one signal.
int waitTermination();
// Ends a waitTermination as a signal would.
void requestTermination();

}  // namespace ombrix::signals
