#include "ibkr/order_acks.h"

#include <variant>

#include <fmt/format.h>

#include "util/float_text.h"

namespace corvane::ibkr {

namespace {

// The id of ours the message is about, or nothing.
std::optional<int> own_id(const tws::OrderUpdate& update, int client_id) {
    if (const auto* open = std::get_if<tws::OpenOrder>(&update)) {
        if (open->order.client_id != 0 && open->order.client_id != client_id) return std::nullopt;
        return open->order_id;
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&update)) {
        if (status->client_id != 0 && status->client_id != client_id) return std::nullopt;
        return status->order_id;
    }
    if (const auto* error = std::get_if<tws::ErrorMessage>(&update)) {
        if (error->id <= 0 || error->is_notice()) return std::nullopt;
        return error->id;
    }
    return std::nullopt;
}

// The answer the message gives, or nothing when it does not settle the order. A new order is
// rejected only by an error that says it was never accepted, or by its cancel (202); any other
// error TWS ties to it leaves it working. A change or a what-if question is refused by any.
std::optional<Ack> answer_of(tws::OrderUpdate& update, AckBy by) {
    if (auto* open = std::get_if<tws::OpenOrder>(&update))
        return Ack{orders::OutcomeKind::Accepted, {}, std::move(*open)};
    if (std::holds_alternative<tws::OrderStatus>(update)) {
        if (by == AckBy::OpenOrder) return std::nullopt;
        return Ack{orders::OutcomeKind::Accepted, {}, std::nullopt};
    }
    if (const auto* error = std::get_if<tws::ErrorMessage>(&update)) {
        if (by == AckBy::AnyOrderMessage && !is_order_rejection(error->code) && error->code != 202)
            return std::nullopt;
        return Ack{orders::OutcomeKind::Rejected, error->display(), std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

bool is_order_rejection(int code) {
    switch (code) {
        case 103: case 110: case 111: case 133: case 201: case 434:
            return true;
        default:
            return false;
    }
}

std::string seconds_text(std::chrono::milliseconds duration) {
    return fmt::format("{} s", util::f64_plain_text(static_cast<double>(duration.count()) / 1000.0));
}

std::map<int, Ack> await_acks(tws::Subscription<tws::OrderUpdate>& updates,
                              const std::vector<int>& order_ids, int client_id, AckBy by,
                              std::chrono::milliseconds timeout) {
    std::map<int, Ack> acks;
    std::map<int, bool> open;  // ids still waiting
    std::map<int, std::string> notes;  // what TWS said of an order without settling it
    for (const int id : order_ids) open[id] = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t waiting = open.size();
    while (waiting > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto item = updates.next_for(deadline - now);
        if (!item) {
            if (item.error() == tws::NextError::Timeout) break;
            // The connection ended: what is still open stays unknown.
            for (auto& [id, still] : open) {
                if (!still) continue;
                const auto st = updates.status();
                acks[id] = Ack{orders::OutcomeKind::Unknown,
                               fmt::format("the connection to TWS ended before TWS acknowledged order {} ({})",
                                           id, st ? std::string("closed") : st.error().message()),
                               std::nullopt};
                still = false;
            }
            return acks;
        }
        const auto id = own_id(*item, client_id);
        if (!id) continue;
        auto it = open.find(*id);
        if (it == open.end() || !it->second) continue;
        auto answer = answer_of(*item, by);
        if (!answer) {
            if (const auto* error = std::get_if<tws::ErrorMessage>(&*item)) notes[*id] = error->display();
            continue;
        }
        acks[*id] = std::move(*answer);
        it->second = false;
        --waiting;
    }
    for (const auto& [id, still] : open) {
        if (!still) continue;
        std::string reason = fmt::format("TWS has not acknowledged order {} within {}", id, seconds_text(timeout));
        if (const auto note = notes.find(id); note != notes.end()) reason += fmt::format(" ({})", note->second);
        acks[id] = Ack{orders::OutcomeKind::Unknown, std::move(reason), std::nullopt};
    }
    return acks;
}

}  // namespace corvane::ibkr
