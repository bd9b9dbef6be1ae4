#include "completion_handler.hpp"

#include "system.hpp"

namespace vesk::picker::macos {
namespace {

void ignore_modal_response(BlockLiteral*, objc::NSInteger) {}

// void (^)(NSModalResponse): returns void, takes the block and an NSInteger
// (encoded "q" on 64-bit macOS), 16 bytes of arguments.
constexpr BlockDescriptor kDescriptor{0, sizeof(BlockLiteral), "v16@?0q8", nullptr};

// A block that captures nothing lives for the whole process and is never
// copied or freed by the blocks runtime.
BlockLiteral ignore_block{_NSConcreteGlobalBlock, BLOCK_IS_GLOBAL | BLOCK_HAS_SIGNATURE, 0,
                          &ignore_modal_response, &kDescriptor};

}  // namespace

id ignore_modal_response_handler() noexcept { return reinterpret_cast<id>(&ignore_block); }

}  // namespace vesk::picker::macos
