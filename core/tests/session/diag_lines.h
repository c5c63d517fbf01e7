/*
 * The constructor installs a sink that appends each line to a vector, and the destructor removes
 * it, so the object must exist before the output it should catch. One mutex guards the vector,
 * which lets lines() and the polling wait_for() run while another thread writes.
 */
#pragma once
// Collects the lines written through the diagnostic writer while it lives.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/diag.h"

namespace corvane::testing {

class DiagLines {
public:
    DiagLines() {
        util::set_diag_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~DiagLines() { util::set_diag_sink(nullptr); }
    // The sink holds this object's address, and a copy's destructor would remove the sink too
    // early.
    DiagLines(const DiagLines&) = delete;
    DiagLines& operator=(const DiagLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until `line` was written; false when `timeout` passed first.
    bool wait_for(std::string_view line, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& l : lines())
                if (l == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace corvane::testing
