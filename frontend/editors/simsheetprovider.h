// Shows the simulation sheet for a request of the main frame (New
// Simulation, Properties): the request names the simulation, the look, the
// first page and the caption; the answer is Ok when the sheet ended with OK.
#pragma once

#include "simpsht.h"
#include "uiservice.h"

class QWidget;

// Runs the sheet modally over parent (none: the active window). A request that is not a simulation
// sheet's, or names no simulation, answers Cancel without showing anything.
// options reach the pages.
kyt::MsgResult RunSimulationSheet(kyt::IModalDialog& request, const CSimSheetLook& look, QWidget* parent = nullptr,
                                  const CSimSheetOptions& options = {});
