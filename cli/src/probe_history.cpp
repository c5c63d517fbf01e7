#include "probe_history.h"

namespace corvane::cli {

// NOT IMPLEMENTED YET: the history probe is still to be written. Until then the subcommand
// connects, prints nothing and succeeds.
int run_probe_history(BrokerSession&) { return 0; }

}  // namespace corvane::cli
