/*
 * Defines the directory function table, which so far holds only the null end entry.
 */
#include "driver/directories.h"

const BuiltinEntry kDirectoryFunctions[] = {
    {nullptr, nullptr, 0, 0},
};
