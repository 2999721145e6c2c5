#include "platform/dos_find.h"
