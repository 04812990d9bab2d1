// The texts of the 3-D graph view, its settings dialog and settings file, by
// string-table id.
#pragma once

#include <span>
#include <string>

#include "stringtable.h"

namespace graph3dtext {

enum Id : int {
    kProperties = 114,
    kLayer = 183,
    kCopyMenu = 517,
    kSaveMenu = 518,
    kPrintMenu = 519,
    kGraphTab = 583,
    kElementTab = 584,
    kFormatTab = 585,
    kMaximum = 609,
    kMinimum = 610,
    kAccumulation = 613,
    kView = 614,
    kOriginal = 615,
    kTop = 616,
    kSide = 617,
    kPlane = 618,
    kUp = 619,
    kRight = 620,
    kDown = 621,
    kLeft = 622,
    kTitle = 623,
    kStyle = 624,
    kBackColour = 625,
    kValueRange = 626,
    kLegendX = 627,
    kLegendY = 628,
    kLegendZ = 629,
    kAutoRange = 630,
    kLogScale = 631,
    kLineColour = 632,
    kLineWidth = 633,
    kSurfaceColour = 634,
    kPointColour = 635,
    kPointSize = 636,
    kTemplate = 637,
    kAxis = 638,
    kType = 639,
    kFormat = 640,
    kOpenError = 641,   // "%s %s": this text and the path
    kCannotSave = 646,
    kCannotLoad = 647,
    kFileErrorCaption = 648,
    // Texts of our own.
    kDialogCaption = 3700,
    kStyleLines,
    kStylePoints,
    kStyleCombined,
    kStyleSurface,
    kTypeNumber,
    kTypeExponential,
    kTypeSymbolic,
    kTypeDate,
    kTypeTime,
    kPickColour,
    kNotAHistogram, // "%s": the path
    kNameInUse,     // "%s": the name
    kNotANumber,    // "%s %s": the field's name and the text
};

// The 3-D graphs' own built-in (Spanish) texts.
std::span<const kyt::StringEntry> BuiltInTexts();

// The text of id in the interface language.
std::string Text(int id);

} // namespace graph3dtext
