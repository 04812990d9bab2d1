// The texts of the graph views, the data-file preview and the 2-D control's
// property dialog, by string-table id.
#pragma once

#include <span>
#include <string>

#include "stringtable.h"

namespace graphtext {

enum Id : int {
    kName = 116,
    kEnterColumns = 412,
    kColumnsRange = 414, // "%i": the column count
    kFileError = 415,
    kNotATable = 416,
    kChangeAxes = 417,
    kXAxis = 418,
    kYAxis = 419,
    kAdd = 420,
    kRemove = 421,
    kCopyMenu = 517,
    kSaveMenu = 518,
    kPrintMenu = 519,
    // The 2-D control's property dialog.
    kPropsCaption = 3600,
    kPropsGraphTab,
    kPropsSeriesTab,
    kPropsTitle,
    kPropsXLabel,
    kPropsYLabel,
    kPropsXFormat,
    kPropsYFormat,
    kPropsXLog,
    kPropsYLog,
    kPropsGrid,
    kPropsLegend,
    kPropsLegendCorner,
    kPropsCornerTopRight,
    kPropsCornerTopLeft,
    kPropsCornerBottomRight,
    kPropsCornerBottomLeft,
    kPropsMouse,
    kPropsMouseNone,
    kPropsMousePan,
    kPropsMouseRect,
    kPropsUseRange,
    kPropsXMin,
    kPropsXMax,
    kPropsYMin,
    kPropsYMax,
    kPropsAxisColour,
    kPropsGridColour,
    kPropsTextColour,
    kPropsOuterColour,
    kPropsPlotColour,
    kPropsSeries,
    kPropsLineColour,
    kPropsLineStyle,
    kPropsLineWidth,
    kPropsMarkerShape,
    kPropsMarkerColour,
    kPropsMarkerFilled,
    kPropsMarkerFill,
    kPropsShown,
    kPropsInLegend,
    kPropsLegendText,
    kPropsXOffset,
    kPropsYOffset,
    kPropsStyleSolid,
    kPropsStyleDash,
    kPropsStyleDot,
    kPropsStyleDashDot,
    kPropsStyleDashDotDot,
    kPropsStyleNone,
    kPropsShapeNone,
    kPropsShapeDot,
    kPropsShapeCircle,
    kPropsShapeSquare,
    kPropsShapeDiamond,
    kPropsShapeTriangle,
    kPropsShapeCross,
    kPropsShapePlus,
    kPropsShapeStar,
    kPropsColourPick,
    kNameRefused,
    kReadingDataFile,
    kCancelReading,
    kNothingToPlot, // the simulator's Pearson IV file of a species none of which stayed
    kLastGraphText
};

// The graphs' own built-in (Spanish) texts.
std::span<const kyt::StringEntry> BuiltInTexts();

// The text of id in the interface language.
std::string Text(int id);

// text with its first "%i" replaced by n (texts from a language file are
// never used as printf formats).
std::string WithNumber(std::string text, int n);

} // namespace graphtext
