// Printing for every view: the answer to a print request. With a PDF file
// named, the pages go into it without asking; otherwise the print dialog
// (or the preview window) chooses the printer and the pages are drawn.
// The page set-up's answer: the page (paper, orientation, margins) chosen
// there is the page of every print, preview and PDF until the program ends.
#pragma once

#include <optional>

#include <QPageLayout>

#include "uiservice.h"

class QWidget;

kyt::MsgResult ShowPrintRequest(kyt::IModalDialog& request, QWidget* parent = nullptr);

// Shows the page set-up dialog on the page in use; OK keeps its page.
kyt::MsgResult ShowPageSetupRequest(kyt::IModalDialog& request, QWidget* parent = nullptr);

// The page chosen in the page set-up, or none (the printer's own) before it
// was first accepted; reset puts the printer's own back (tests).
std::optional<QPageLayout> ChosenPageLayout();
void ResetChosenPageLayout();
