#include "interp/library_interface.h"

#include "interp/context.h"

void RegisterLibraryGroup(ScriptContext* context, const BuiltinEntry* table, GroupCreate create,
                          GroupDestroy destroy) {
    void* data = create ? create(context, nullptr) : nullptr;
    context->libraryGroups = new LibraryGroup{context->libraryGroups, table, create, destroy, data};
}

void RegisterAllLibraryGroups(ScriptContext* context) {}

void InheritLibraryGroups(ScriptContext* child, ScriptContext* parent) {
    child->libraryGroups = nullptr;
    for (LibraryGroup* group = parent->libraryGroups; group; group = group->next) {
        void* data = group->create ? group->create(child, group->data) : nullptr;
        child->libraryGroups = new LibraryGroup{child->libraryGroups, group->table, group->create,
                                                group->destroy, data};
    }
}

void DestroyLibraryGroups(ScriptContext* context) {
    while (LibraryGroup* group = context->libraryGroups) {
        if (group->destroy)
            group->destroy(context, group->data);
        context->libraryGroups = group->next;
        delete group;
    }
}
