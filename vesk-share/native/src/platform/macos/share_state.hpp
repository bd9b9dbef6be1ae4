// Outcome codes and the completion state of one share call.
//
// The waiting call, the request handed to the main queue and the picker's
// delegate object share one ShareState through an atomic reference count.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace vesk::share {

// The int that showShareSheet returns.
enum class ShareOutcome : std::int32_t {
    service_chosen = 0, // the user chose a sharing service
    dismissed = 1,      // closed without a service, or a wait ran out
    not_shown = 2,      // nothing could be shown
};

class ShareState {
public:
    // A new state with no outcome and one reference, owned by the caller.
    static ShareState* create();

    ShareState(const ShareState&) = delete;
    ShareState& operator=(const ShareState&) = delete;

    // Takes one more reference.
    void retain() noexcept;
    // Gives one reference back; the last one frees the state.
    void release() noexcept;
    // The current number of references (for diagnostics and tests).
    std::uint32_t reference_count() const noexcept;

    void lock() noexcept;
    void unlock() noexcept;

    // Read and written only while the mutex is held.
    std::optional<std::int32_t> outcome;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;

private:
    ShareState() = default;
    ~ShareState();

    std::atomic<std::uint32_t> references_{1};
};

// Stores `value` as the state's outcome (replacing any earlier one) and wakes
// one waiting thread.
void store_share_outcome(ShareState* state, ShareOutcome value) noexcept;

} // namespace vesk::share
