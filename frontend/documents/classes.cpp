/*
 * Registers each document class listed below with the archive reader. std::call_once runs the loop
 * once per process; concurrent callers wait until it finishes, and later calls do nothing.
 */
#include "classes.h"

#include <mutex>

#include "graphs.h"
#include "results.h"
#include "simrun.h"
#include "simulation.h"
#include "version.h"

void RegisterDocumentClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const CRuntimeClass* c :
             {&CSimulation::runtimeClass, &CElem::runtimeClass, &CIsotop::runtimeClass, &CLayer::runtimeClass,
              &CCell::runtimeClass, &CSubImp::runtimeClass, &CSpecPot::runtimeClass, &CSimRun::runtimeClass,
              &CResultsList::runtimeClass, &CSimResult::runtimeClass, &CGraphsList::runtimeClass,
              &CGraph::runtimeClass, &CSimpleGraph::runtimeClass, &CVersion::runtimeClass})
            RegisterSerialClass(*c);
    });
}
