// Directories and path names: the language group's Directory, FullPath and SplitFileName.
//
// SplitFileName cuts a path into directory, name and extension; FullPath makes a path absolute
// in DOS form ("C:\home\me"); Directory lists the entries that match a pattern, optionally in
// every subdirectory too, as an array of structures {name, attrib, size, Access, Write, Create}.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kDirectoryFunctions[];
