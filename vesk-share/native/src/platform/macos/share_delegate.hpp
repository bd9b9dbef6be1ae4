// VeskShareDelegate: the share picker's delegate class, defined at run time.
//
// One instance per picker shown; its instance variable _pairPtr holds the
// address of the call's ShareState together with one reference to it.
#pragma once

#include <vesk/objc/objc.hpp>

namespace vesk::share {

class ShareState;

inline constexpr const char* share_delegate_class_name = "VeskShareDelegate";
inline constexpr const char* share_delegate_state_ivar = "_pairPtr";
inline constexpr const char* share_delegate_callback_selector =
    "sharingServicePicker:didChooseSharingService:";

// Defines and registers the class. Must run once per process: a second run
// finds the name taken and is an internal failure.
void register_share_delegate_class();

// Registers the class on the first call in the process; callers that arrive
// while the registration runs wait for it. Returns the registered class.
Class ensure_share_delegate_class();

// The registered class, or Nil before the registration.
Class share_delegate_class() noexcept;

// The _pairPtr slot of `delegate`, an instance of `cls` (the delegate class).
ShareState** share_delegate_state_slot(Class cls, id delegate);

// The implementation of sharingServicePicker:didChooseSharingService:.
void share_delegate_did_choose_service(id receiver, SEL selector, id picker, id service);

} // namespace vesk::share
