#pragma once
// The selection of one list pane, kept by the identity of the selected row (a symbol, an order
// id, a position code), never by its index: when rows move, the selection moves with its row;
// when its row goes away, nothing is selected until the trader moves, so a key never acts on
// a row that slid into the selected place.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tui {

class Selection {
public:
    // The rows now shown, by identity, in order.
    void update(std::vector<std::string> ids);
    // Moves by `delta` rows; with nothing selected, Down selects the row where the selection
    // was (or the first), Up the one above it.
    void move(int delta);
    void clear();
    // Selects the first row if this pane has never had a selection and now has rows: the first
    // hotkey of the day acts on what is shown highlighted instead of on nothing.
    void select_first_once();

    const std::optional<std::string>& id() const { return id_; }
    std::optional<std::size_t> index() const { return index_; }
    // The first row to show in `visible` rows, keeping the selected row in view.
    std::size_t scroll(std::size_t visible);

private:
    std::vector<std::string> ids_;
    std::optional<std::string> id_;
    std::optional<std::size_t> index_;
    std::size_t cursor_ = 0;  // where the selection is, or was
    std::size_t top_ = 0;
    bool ever_selected_ = false;
};

}  // namespace corvane::tui
