// SignalsBlocked: keeps a set of signals blocked while it lives, for the short stretches that
// a signal must not split (a file made and its name noted, the renames that publish outputs).
#pragma once

#include <signal.h>

#include <initializer_list>

class SignalsBlocked {
public:
    // Every signal that can be blocked.
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        block(all);
    }
    // Only those named.
    explicit SignalsBlocked(std::initializer_list<int> numbers) {
        sigset_t some;
        sigemptyset(&some);
        for (const int number : numbers) sigaddset(&some, number);
        block(some);
    }
    ~SignalsBlocked() { (void)sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    void block(const sigset_t& signals) { (void)sigprocmask(SIG_BLOCK, &signals, &saved_); }

    sigset_t saved_{};
};
