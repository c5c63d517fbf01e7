#pragma once
// The routing table: which subscription each decoded server message goes to. Called by the
// reader thread (dispatch) and by requesting threads (add/remove), under one lock held only
// while routing; pushing into a subscription's queue takes that queue's own short lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tws/messages.h"
#include "tws/subscription.h"

namespace corvane::tws {

// One subscription as the router sees it.
struct Route {
    // Takes a message meant for this route; true when it completes the subscription.
    std::function<bool(const messages::Incoming&)> deliver;
    // The same for the last route a message goes to, which may move from it.
    std::function<bool(messages::Incoming&&)> take;
    std::function<void(EndReason, std::optional<ErrorMessage>, std::string)> finish;
    // Errors TWS reports for the request (notices included) go to deliver like any message, and
    // end the route only when deliver says so; otherwise any error but a notice ends it.
    bool takes_errors = false;
};

// Builds a route that pushes into a subscription's queue; on_message(message, push) decides
// what the message means for it and returns true when the subscription is complete. An
// on_message that also takes the message as an rvalue may move its parts into the items.
template <class T, class F>
Route make_route(std::shared_ptr<detail::SubscriptionState<T>> state, F on_message) {
    Route route;
    // The item is made in the queue from what on_message passes, with no move on the way.
    route.deliver = [state, on_message](const messages::Incoming& m) {
        return on_message(m, [&state](auto&& part) { state->push(std::forward<decltype(part)>(part)); });
    };
    route.take = [state, on_message](messages::Incoming&& m) {
        return on_message(std::move(m), [&state](auto&& part) { state->push(std::forward<decltype(part)>(part)); });
    };
    route.finish = [state](EndReason reason, std::optional<ErrorMessage> error, std::string text) {
        state->finish(reason, std::move(error), std::move(text));
    };
    return route;
}

// Requests that TWS answers without a request id (positions, all open orders): answers come in
// request order, so a new subscriber skips the end markers of requests sent before its own.
enum class Keyless { Positions, OpenOrders, CompletedOrders };

class Router {
public:
    using Token = std::uint64_t;

    // Each add fails (false / nullopt) once the router is closed: the caller must not wait on a
    // route that will never be ended.
    bool add_request(int req_id, Route route);
    std::optional<Token> add_cancel(int order_id, Route route);
    std::optional<Token> add_keyless(Keyless kind, Route route);
    std::optional<Token> add_order_listener(Route route);

    void remove_request(int req_id);
    void remove_cancel(int order_id, Token token);
    // True when no subscriber of that kind is left (the caller then tells TWS to stop).
    bool remove_keyless(Keyless kind, Token token);
    void remove_order_listener(Token token);

    // The message is moved into the last subscriber that receives it.
    void dispatch(messages::Incoming&& message);

    // Ends every route with the reason and text, and refuses new ones.
    void close(EndReason reason, const std::string& text);

private:
    struct KeylessEntry {
        Route route;
        int ends_to_skip = 0;
    };
    struct KeylessTable {
        std::map<Token, KeylessEntry> entries;  // in subscription order
        int outstanding = 0;                    // requests whose end marker has not arrived
    };

    KeylessTable& table(Keyless kind) {
        if (kind == Keyless::Positions) return positions_;
        return kind == Keyless::OpenOrders ? open_orders_ : completed_orders_;
    }
    // Helpers run with mutex_ held. Finishing a route only takes its queue's lock.
    // e is the message m holds, which the last listener may take.
    void on_error(const ErrorMessage& e, messages::Incoming& m);
    void to_request(int req_id, const messages::Incoming& m);
    void to_cancels(int order_id, const messages::Incoming& m);
    void to_keyless_rows(KeylessTable& t, const messages::Incoming& m);
    void to_keyless_end(KeylessTable& t, const messages::Incoming& m);
    void to_listeners(messages::Incoming& m);

    std::mutex mutex_;
    bool closed_ = false;
    Token next_token_ = 1;
    std::unordered_map<int, Route> requests_;
    std::unordered_multimap<int, std::pair<Token, Route>> cancels_;
    KeylessTable positions_;
    KeylessTable open_orders_;
    KeylessTable completed_orders_;
    std::map<Token, Route> order_listeners_;
};

}  // namespace corvane::tws
