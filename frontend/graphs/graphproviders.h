// The modal dialogs of the graphs as the UI service shows them: the
// data-file preview for a column choice, and the 2-D control's property
// dialog. A request of another kind answers Cancel without showing anything.
#pragma once

#include "uiservice.h"

class QWidget;

// The preview of a CGraphPreviewRequest, reading at most maxLines lines.
kyt::MsgResult ShowGraphPreview(kyt::IModalDialog& request, int maxLines, QWidget* parent = nullptr);

// The property dialog of a CGraphPropertiesRequest, over its control.
kyt::MsgResult ShowGraphProperties(kyt::IModalDialog& request, QWidget* parent = nullptr);
