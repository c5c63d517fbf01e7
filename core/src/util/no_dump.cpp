#include "util/no_dump.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>

namespace corvane::util {

bool keep_out_of_dumps() noexcept {
    // Not dumpable: no core file even where the system would write one for a privileged
    // process (fs.suid_dumpable = 2), and /proc/PID/mem is closed to the user's other processes.
    const bool marked = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    return marked;
}

void wipe(std::string& secret) noexcept {
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

}  // namespace corvane::util
