// Directories and path names: the language group's Directory, FullPath and SplitFileName.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kDirectoryFunctions[];
