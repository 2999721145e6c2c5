// The one-pass compiler: source text to CodeStreams.
//
// There is no parser and no syntax tree. The compiler classifies tokens, matches brackets,
// labels and colons, splits off function definitions and checks that every bracket kind is
// balanced per function; statement and expression structure is read later, directly on the
// tokens, by the executor.
#pragma once

#include <string>

struct ScriptContext;

// Compiles a file (isFile: source names it; replaced by the full path found) or a code text
// into the context's FunctionTable. Reports the first error; true on success. With nameAsGiven
// the file is opened by exactly its name, without the source search.
bool CompileSource(ScriptContext* context, std::string& source, bool isFile, bool nameAsGiven = false);
