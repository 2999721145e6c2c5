// The interpreter's own stack: a thread with a stack of fixed size whose bounds are known.
#include "platform/stack.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

// Lowest usable address of the current thread's stack, when RunOnLargeStack set one up;
// zero on every other stack.
constinit thread_local std::uintptr_t tStackLow = 0;

namespace {

struct LargeStackCall {
    int (*fn)(void*);
    void* arg;
    int result;
};

bool RecordStackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* low = nullptr;
    std::size_t size = 0;
    int failed = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (failed != 0)
        return false;
    tStackLow = reinterpret_cast<std::uintptr_t>(low);
    return true;
}

void* LargeStackMain(void* argument) {
    auto* call = static_cast<LargeStackCall*>(argument);
    RecordStackBounds();
    call->result = call->fn(call->arg);
    return nullptr;
}

std::size_t RoundedStackSize(std::size_t requested) {
    long page = sysconf(_SC_PAGESIZE);
    std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
    return (size + pageSize - 1) / pageSize * pageSize;
}

} // namespace

int RunOnLargeStack(int (*fn)(void*), void* arg, std::size_t stackBytes) {
    LargeStackCall call = {fn, arg, 0};
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, RoundedStackSize(stackBytes)) == 0 &&
                  pthread_create(&thread, &attr, LargeStackMain, &call) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) {
        pthread_join(thread, nullptr);
        return call.result;
    }
    // No thread could be made: run on this stack, whose bounds are known as well.
    std::uintptr_t outerLow = tStackLow;
    if (!RecordStackBounds())
        tStackLow = 0;
    call.result = fn(arg);
    tStackLow = outerLow;
    return call.result;
}
