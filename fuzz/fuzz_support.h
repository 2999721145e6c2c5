// What every in-process fuzz target shares: a scratch working directory, quiet standard
// streams, a time budget per input, and a fatal path that ends the input instead of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Once per process: makes a scratch directory and works in it, points standard input at the
// null device, installs the fatal path of RunGuarded and starts the time-budget watchdog.
void PrepareFuzzProcess();

// Removes everything an input left in the scratch directory.
void CleanScratchDirectory();

// Runs fn(arg) on an interpreter stack of known size, as the program does, with the break state
// cleared before and after. When the input runs past budgetMilliseconds the watchdog requests
// termination, as the termination signal does, so a script that loops ends at its next
// statement or long library operation. A fatal report (message 0003) ends fn and the input
// instead of the process; the result is then false and the input may have left memory behind.
bool RunGuarded(int (*fn)(void*), void* arg, unsigned budgetMilliseconds);

// Aborts when more records of the value model are in use than before the input: a reference
// count leak, which the record pools and the end-of-run sweep would otherwise hide.
void CheckNoValueRecordsLeaked(std::size_t referencesBefore, std::size_t blocksBefore);
