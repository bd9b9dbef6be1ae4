#include "share_state.hpp"

#include "internal_failure.hpp"

namespace vesk::share {

ShareState* ShareState::create() {
    return new ShareState();
}

ShareState::~ShareState() {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
}

void ShareState::retain() noexcept {
    references_.fetch_add(1, std::memory_order_relaxed);
}

void ShareState::release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

std::uint32_t ShareState::reference_count() const noexcept {
    return references_.load(std::memory_order_acquire);
}

void ShareState::lock() noexcept {
    if (pthread_mutex_lock(&mutex) != 0) {
        internal_failure("cannot lock the share state");
    }
}

void ShareState::unlock() noexcept {
    if (pthread_mutex_unlock(&mutex) != 0) {
        internal_failure("cannot unlock the share state");
    }
}

void store_share_outcome(ShareState* state, ShareOutcome value) noexcept {
    state->lock();
    state->outcome = static_cast<std::int32_t>(value);
    pthread_cond_signal(&state->condition);
    state->unlock();
}

} // namespace vesk::share
