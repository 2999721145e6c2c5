// The interpreter runs on a stack of known size so that deep script recursion can be stopped
// with a message before the host stack runs out.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs fn(arg) on a thread with a stack of the given size and waits for it; returns fn's result.
// When no such thread can be made, fn runs on the calling thread, whose stack bounds are then
// measured the same way.
int RunOnLargeStack(int (*fn)(void*), void* arg, std::size_t stackBytes);

// Bytes of stack left below the current frame on the stack set up by RunOnLargeStack (SIZE_MAX
// when called on any other stack). Holds in sanitizer builds too: it measures the real frame,
// which AddressSanitizer's fake stacks do not move.
inline std::size_t StackRoomLeft() {
    extern thread_local constinit std::uintptr_t tStackLow;
    if (tStackLow == 0)
        return SIZE_MAX;
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return frame > tStackLow ? frame - tStackLow : 0;
}
