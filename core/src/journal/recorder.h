#pragma once
// The process's use of the journal as the configuration says: the open journal, or why there
// is none, and whether orders may go without it. One Recorder per journal file and process,
// shared by every session (reconnects included) and by the front end's views.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "types.h"

namespace corvane::journal {

class Recorder {
public:
    // `journal` null: none is used; `problem` says why when it could not be opened (absent when
    // the configuration switched the journal off).
    Recorder(std::unique_ptr<Journal> journal, std::optional<Error> problem, bool required);

    // The configuration's recorder, opened on first use and shared while anyone holds it.
    static std::shared_ptr<Recorder> for_config(const JournalConfig& config);

    // Records the intents durably before anything is sent. The ids, one per intent (absent where
    // nothing was written and the configuration lets orders go unrecorded); a Refused error when
    // the order must not go because it could not be recorded.
    Result<std::vector<std::optional<std::int64_t>>> before(const std::vector<Intent>& intents);
    // Appends an outcome; a failure is logged (the order has gone, its record stays unknown).
    void after(std::optional<std::int64_t> entry_id, const OutcomeRecord& outcome);
    // Appends fills; failures are logged.
    void fills(const std::vector<Fill>& fills);

    Journal* journal() const { return journal_.get(); }
    // How many intents and outcomes this process has written: a reader of the entries knows
    // when to read them again.
    std::uint64_t writes() const { return writes_.load(); }
    // Why there is no journal although the configuration asked for one.
    const std::optional<Error>& problem() const { return problem_; }
    bool required() const { return required_; }

private:
    std::unique_ptr<Journal> journal_;
    std::optional<Error> problem_;
    bool required_ = true;
    std::atomic<std::uint64_t> writes_{0};
};

}  // namespace corvane::journal
