/*
 * Decides whether an order may go out when its record cannot be written, and passes intents,
 * outcomes and fills on to the journal. A caller runs before ahead of sending and gives the id it
 * returns to after. Three fields fixed at construction steer this: the journal, the problem that
 * prevented it, and whether it is required.
 */
#include "journal/recorder.h"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "util/diag.h"

namespace corvane::journal {

Recorder::Recorder(std::unique_ptr<Journal> journal, std::optional<Error> problem, bool required)
    : journal_(std::move(journal)), problem_(std::move(problem)), required_(required) {}

std::shared_ptr<Recorder> Recorder::for_config(const JournalConfig& config) {
    // A journal switched off is never required, so before lets every order through.
    if (!config.enabled) return std::make_shared<Recorder>(nullptr, std::nullopt, false);
    std::string path;
    if (config.path) {
        path = *config.path;
    } else if (auto fallback = default_journal_path()) {
        path = std::move(*fallback);
    } else {
        return std::make_shared<Recorder>(nullptr, fallback.error(), config.required);
    }
    static std::mutex mutex;
    // Weak pointers let the journal go with its last holder. The key includes required because the
    // answer of before depends on it.
    static std::map<std::pair<std::string, bool>, std::weak_ptr<Recorder>> open;
    // Held while the journal opens, so two first callers cannot both open the same path.
    std::lock_guard lock(mutex);
    const auto key = std::pair{path, config.required};
    if (auto existing = open[key].lock()) return existing;
    auto journal = Journal::open(path);
    std::shared_ptr<Recorder> made =
        journal ? std::make_shared<Recorder>(std::move(*journal), std::nullopt, config.required)
                : std::make_shared<Recorder>(nullptr, journal.error(), config.required);
    // A failed open is shared too; it is tried again once nobody holds that recorder.
    open[key] = made;
    return made;
}

Result<std::vector<std::optional<std::int64_t>>> Recorder::before(const std::vector<Intent>& intents) {
    std::vector<std::optional<std::int64_t>> none(intents.size());
    // Starts from the opening problem; a failed write replaces it.
    std::optional<Error> failure = problem_;
    if (journal_) {
        auto ids = journal_->record_intents(intents);
        ++writes_;
        if (ids) return std::vector<std::optional<std::int64_t>>(ids->begin(), ids->end());
        failure = ids.error();
    }
    if (!failure) return none;  // switched off in the configuration
    if (required_)
        return std::unexpected(Error::refused(fmt::format(
            "the order journal cannot record it ({}); no order goes out unrecorded while [journal] required is true",
            failure->display())));
    util::diag("[journal] an order goes out unrecorded: {}", failure->display());
    return none;
}

void Recorder::after(std::optional<std::int64_t> entry_id, const OutcomeRecord& outcome) {
    // Without an id the intent was never recorded, so there is no entry for the outcome to join.
    if (!journal_ || !entry_id) return;
    ++writes_;
    if (auto written = journal_->record_outcome(*entry_id, outcome); !written)
        util::diag("[journal] an order's outcome was not recorded: {}", written.error());
}

void Recorder::fills(const std::vector<Fill>& fills) {
    if (!journal_) return;
    if (fills.empty()) return;
    if (auto written = journal_->record_fills(fills); !written)
        util::diag("[journal] {} fill(s) not recorded: {}", fills.size(), written.error());
}

}  // namespace corvane::journal
