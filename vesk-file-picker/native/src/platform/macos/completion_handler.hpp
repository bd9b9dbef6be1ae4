// A completion handler block for AppKit methods that take one, laid out by
// hand as Apple's published Block ABI (clang's Block-ABI-Apple) describes, so
// that no Objective-C syntax is needed.
#pragma once

#include <objc/runtime.h>

#include <vesk/objc/foundation.hpp>

namespace vesk::picker::macos {

// The layout of a block literal and of its descriptor. BLOCK_HAS_SIGNATURE
// announces the signature and, after it, the layout field, which the blocks
// runtime reads as well; a block without copy and dispose helpers has none of
// their two fields before them.
struct BlockDescriptor {
  unsigned long reserved;  // 0
  unsigned long size;      // sizeof the literal
  const char* signature;   // the invoke function's Objective-C type encoding
  const char* layout;      // the captured variables' layout: none here, so null
};

struct BlockLiteral {
  void* isa;  // _NSConcreteGlobalBlock for a block that captures nothing
  int flags;
  int reserved;
  void (*invoke)(BlockLiteral*, objc::NSInteger);
  const BlockDescriptor* descriptor;
};

inline constexpr int BLOCK_IS_GLOBAL = 1 << 28;
inline constexpr int BLOCK_HAS_SIGNATURE = 1 << 30;

// A global block of type void (^)(NSModalResponse) that does nothing.
id ignore_modal_response_handler() noexcept;

}  // namespace vesk::picker::macos
