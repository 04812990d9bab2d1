// Printing for every view: the answer to a print request. With a PDF file
// named, the pages go into it without asking; otherwise the print dialog
// (or the preview window) chooses the printer and the pages are drawn.
#pragma once

#include "uiservice.h"

class QWidget;

kyt::MsgResult ShowPrintRequest(kyt::IModalDialog& request, QWidget* parent = nullptr);
