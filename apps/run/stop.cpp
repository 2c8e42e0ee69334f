/*
 * Carries out what a signal does to a run, by the phase it finds: while slices run it only leaves
 * a note in the shared RunStop, otherwise it removes the temporary files, writes a message and
 * ends the process.
 */
#include "stop.h"

#include <unistd.h>

#include <cstring>

namespace {

// write(2) is safe in a handler, stdio is not.
void say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

const char* phase_text(std::sig_atomic_t phase) {
    switch (phase) {
        case RUN_PHASE_STOPPING:
            return "quillmarsh-run: interrupted again; the outputs not yet in place are "
                   "removed\n";
        case RUN_PHASE_PUBLISHED:
            return "quillmarsh-run: interrupted after its outputs were written\n";
        default:
            return "quillmarsh-run: interrupted; no output file is kept\n";
    }
}

}  // namespace

void run_stop_on_signal(RunStop* stop, int signal_number) {
    const std::sig_atomic_t phase = stop->phase;
    if (phase == RUN_PHASE_SLICES) {
        // The phase moves on together with the note, so a second signal takes the path below even
        // if the slice has not ended yet.
        stop->signal = signal_number;
        stop->phase = RUN_PHASE_STOPPING;
        return;
    }
    // The files go before the message, so a blocked standard error cannot hold up their removal.
    for (const OutputFileName& name : stop->names) {
        if (name.set != 0) (void)unlink(name.text.data());
    }
    say(phase_text(phase));
    // _exit runs no exit handlers and flushes no stdio, which would not be allowed in a handler.
    // SIGINT, number 2, gives 130.
    _exit(run_stop_status(signal_number));
}
