#pragma once
// corvane-cli's exit statuses, the part of its interface scripts branch on (corvane-cli(1)).

namespace corvane::cli {

enum ExitStatus : int {
    kExitOk = 0,         // done; an order request accepted (filled, with --wait)
    kExitFailure = 1,    // configuration, connection, output
    kExitUsage = 2,      // the command line is wrong, or --yes is missing from a script
    kExitRefused = 3,    // a check refused the request (or the prompt was declined): nothing sent
    kExitRejected = 4,   // the broker refused the request
    kExitUnknown = 5,    // sent, but whether it took effect is not known
    kExitNotFilled = 6,  // --wait: accepted, but not completely filled within the wait
};

}  // namespace corvane::cli
