#include "classes.h"

#include <mutex>

#include "version.h"

void RegisterDocumentClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const CRuntimeClass* c : {&CVersion::runtimeClass}) RegisterSerialClass(*c);
    });
}
