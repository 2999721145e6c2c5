// Data descriptions: how a Qel value is laid out in bytes, for peek and poke, the BLOb
// functions, and fread and fwrite.
//
// A description is an integer n >= 0 (n raw bytes), one of the number types UWORD8 (-1) to
// FLOAT80 (-11), or a structure whose members are descriptions in turn (members named with a
// leading "_" are filler). Multi-byte numbers follow the context's _BigEndianMode.
#pragma once

#include <cstdint>

struct ScriptContext;
struct VarRef;

// The size in bytes of a description; false after message 5116.
bool DescriptionSize(ScriptContext* context, VarRef* description, int64_t* size);
// Writes the value into the size bytes at buffer as the description lays it out; false after a
// message (the bytes may then be partly written).
bool WriteDescribed(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description,
                    VarRef* value);
// Reads the bytes laid out by the description into the target variable; false after a message
// (the target may then be partly written). bytes holds at least the description's size.
bool ReadDescribed(ScriptContext* context, VarRef* target, const uint8_t* bytes, VarRef* description);
