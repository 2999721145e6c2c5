// The interpreter runs on a stack of known size so that deep script recursion can be stopped
// with a message before the host stack runs out.
#pragma once

#include <cstddef>

// Runs fn(arg) on a thread with a stack of the given size and waits for it; returns fn's result.
int RunOnLargeStack(int (*fn)(void*), void* arg, std::size_t stackBytes);

// Bytes of stack left below the current frame on the stack set up by RunOnLargeStack (a large
// number when called on any other stack).
std::size_t StackRoomLeft();
