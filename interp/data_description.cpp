#include "interp/data_description.h"

#include "driver/errors.h"
#include "driver/messages.h"

bool DescriptionSize(ScriptContext* context, VarRef* description, int64_t* size) {
    ReportErrorText(context, "%s", MessageText(MSG_5116));
    return false;
}

bool WriteDescribed(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description,
                    VarRef* value) {
    ReportErrorText(context, "%s", MessageText(MSG_5116));
    return false;
}

bool ReadDescribed(ScriptContext* context, VarRef* target, const uint8_t* bytes, VarRef* description) {
    ReportErrorText(context, "%s", MessageText(MSG_5116));
    return false;
}
