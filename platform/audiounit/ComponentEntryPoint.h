#pragma once

#include <new>

#include "platform/audiounit/AUBase.h"

// The component's entry: open creates the instance (then PostConstructor) and
// keeps it as the component instance's storage; close runs PreDestructor and
// deletes it; every other call goes to the instance's dispatch.
template <class T>
class ComponentEntryPoint {
public:
    static ComponentResult Dispatch(ComponentParameters* params, T* instance)
    {
        if (!params)
            return paramErr;
        switch (params->what) {
        case kComponentOpenSelect: {
            auto* record = reinterpret_cast<ComponentInstance>(params->params[0]);
            if (!record)
                return paramErr;
            T* created = new (std::nothrow) T(record);
            if (!created)
                return memFullErr;
            record->storage = created;
            record->description = created->GetComponentDescription();
            created->PostConstructor();
            return noErr;
        }
        case kComponentCloseSelect:
            if (instance) {
                instance->PreDestructor();
                delete instance;
            }
            return noErr;
        default:
            if (!instance)
                return badComponentInstance;
            return instance->ComponentEntryDispatch(params);
        }
    }
};
