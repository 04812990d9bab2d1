// Sending a cut plane of a 3-D histogram and the 3-D settings to the 3-D
// control, through its numbered interface only (so the recording control
// stands in for it in tests).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graph3dsettings.h"
#include "graphprops.h"
#include "histogrid.h"

// Plots plane on control with settings: clears the points, passes the
// colours, widths and style, sends every cell (its base-10 logarithm on a
// logarithmic value axis, never a negative value on a linear one) and sets
// the axis ranges. With automatic range the value range found is stored in
// settings.MINIMO and settings.MAXIMO; on a logarithmic axis they become
// whole powers of ten whose span is a multiple of the value axis' divisions.
// plane.Min may be lowered (to 0 for negative cells, to the bottom of a
// logarithmic range for tiny or zero cells).
void PlotPlane(IGraphControl& control, HistoPlane& plane, Graph3DSettings& settings);

// The legends and tick formats of the three axes of the control for the
// settings' cut plane: the value axis carries the cut axis' legend and format.
void ApplyAxisTexts(IGraphControl& control, const Graph3DSettings& settings);

// Bottom and top powers of ten of a logarithmic value axis with `divisions`
// divisions for values from bottom to top: top rounded up to a power of ten,
// bottom rounded down and then raised until the span in decades is a
// multiple of the divisions. Values that are not positive fall back to the
// fixed range 1e-10 .. 1. Returns the two exponents.
std::array<int, 2> LogValueRange(double bottom, double top, int divisions);
