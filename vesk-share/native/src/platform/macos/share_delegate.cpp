#include "share_delegate.hpp"

#include "internal_failure.hpp"
#include "share_state.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace vesk::share {
namespace {

std::once_flag registration_once;
std::atomic<Class> registered_class{Nil};

} // namespace

void register_share_delegate_class() {
    Class superclass = objc::lookup_class("NSObject");
    if (superclass == Nil) {
        internal_failure("class NSObject not found");
    }
    Class cls = objc_allocateClassPair(superclass, share_delegate_class_name, 0);
    if (cls == Nil) {
        internal_failure("cannot define class VeskShareDelegate (name taken?)");
    }
    if (!class_addIvar(cls, share_delegate_state_ivar, sizeof(void*), 3, "^v")) {
        internal_failure("cannot add instance variable _pairPtr to VeskShareDelegate");
    }
    SEL callback = objc::selector(share_delegate_callback_selector);
    if (!class_addMethod(cls, callback, objc::method_implementation(&share_delegate_did_choose_service),
                         "v@:@@")) {
        internal_failure("cannot add the picker callback to VeskShareDelegate");
    }
    objc_registerClassPair(cls);
    registered_class.store(cls, std::memory_order_release);
}

Class ensure_share_delegate_class() {
    std::call_once(registration_once, register_share_delegate_class);
    return registered_class.load(std::memory_order_acquire);
}

Class share_delegate_class() noexcept {
    return registered_class.load(std::memory_order_acquire);
}

ShareState** share_delegate_state_slot(Class cls, id delegate) {
    Ivar ivar = class_getInstanceVariable(cls, share_delegate_state_ivar);
    if (ivar == nullptr) {
        internal_failure("instance variable _pairPtr not found");
    }
    return reinterpret_cast<ShareState**>(reinterpret_cast<std::byte*>(delegate) +
                                          ivar_getOffset(ivar));
}

void share_delegate_did_choose_service(id receiver, SEL /*selector*/, id /*picker*/, id service) {
    Class cls = objc::lookup_class(share_delegate_class_name);
    if (cls == Nil) {
        internal_failure("class VeskShareDelegate not found");
    }
    ShareState* state = *share_delegate_state_slot(cls, receiver);
    if (state == nullptr) {
        return; // an instance that no presentation has wired
    }
    store_share_outcome(state, service != nullptr ? ShareOutcome::service_chosen
                                                  : ShareOutcome::dismissed);
}

} // namespace vesk::share
