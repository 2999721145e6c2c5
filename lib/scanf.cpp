#include "lib/scanf.h"

const BuiltinEntry kScanfFunctions[] = {
    {nullptr, nullptr, 0, 0},
};
