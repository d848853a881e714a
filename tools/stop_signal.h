// How SIGINT and SIGTERM end a live input (a pipe, UDP, a sound card) cleanly: the input ends
// as if its sender had closed it, so that the receiver's pipeline is flushed, the text decoded
// so far is written and the report closes as for any stream. A second signal of either kind
// ends the program at once, as without this.
#pragma once

namespace fskrx {

// Installs the handlers (without SA_RESTART, so that a blocking read returns). `stream` is a
// descriptor that the input reads with plain read() calls, possibly inside a library that
// retries after EINTR (libsndfile): on the signal it is replaced by /dev/null, so that its next
// read sees the end. -1 for an input that polls stopDescriptor() instead.
void catchStopSignals(int stream);

// The signal that asked for the end, 0 while none has.
int stopSignal();

// A descriptor that becomes readable once a stop signal came, for poll() beside the input's
// own; -1 before catchStopSignals().
int stopDescriptor();

}  // namespace fskrx
