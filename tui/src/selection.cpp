#include "selection.h"

#include <algorithm>

namespace corvane::tui {

void Selection::update(std::vector<std::string> ids) {
    ids_ = std::move(ids);
    index_.reset();
    if (!id_) return;
    const auto it = std::ranges::find(ids_, *id_);
    if (it == ids_.end()) {
        id_.reset();
        return;
    }
    index_ = static_cast<std::size_t>(it - ids_.begin());
    cursor_ = *index_;
}

void Selection::move(int delta) {
    if (ids_.empty()) return;
    const long last = static_cast<long>(ids_.size()) - 1;
    long at = 0;
    if (index_) {
        at = static_cast<long>(*index_) + delta;
    } else {
        at = static_cast<long>(cursor_) + (delta > 0 ? delta - 1 : delta);
    }
    at = std::clamp(at, 0L, last);
    index_ = static_cast<std::size_t>(at);
    cursor_ = *index_;
    id_ = ids_[*index_];
    ever_selected_ = true;
}

void Selection::select_first_once() {
    if (ever_selected_ || id_ || ids_.empty()) return;
    move(1);
}

void Selection::clear() {
    id_.reset();
    index_.reset();
    cursor_ = 0;
    top_ = 0;
    ever_selected_ = false;
}

std::size_t Selection::scroll(std::size_t visible) {
    const std::size_t at = std::min(cursor_, ids_.empty() ? 0 : ids_.size() - 1);
    if (at < top_) top_ = at;
    if (visible > 0 && at >= top_ + visible) top_ = at - visible + 1;
    if (top_ >= ids_.size()) top_ = 0;
    return top_;
}

}  // namespace corvane::tui
