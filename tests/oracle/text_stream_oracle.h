// The reference text stream layer for the differential stream tests (see text_stream_oracle.cpp).
#pragma once

#include <cstdio>

namespace stream_oracle {

enum class Access { Read, PushBack, Write };

// A DOS stream over the host file (mode as for DosOpenFile); null with errno set.
FILE* OpenFile(const char* hostPath, const char* mode);
// As DosPrepareStream, DosFlushStream and DosStreamPositioned.
bool PrepareStream(FILE* stream, Access access);
int FlushStream(FILE* stream);
void StreamPositioned(FILE* stream);

} // namespace stream_oracle
