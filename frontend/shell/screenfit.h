// Windows that open on a small screen: a dialog sized for its contents can be
// wider or taller than the screen, leaving its buttons out of reach.
#pragma once

class QWidget;

// Shrinks the top-level window to the available area (without panels and
// docks) of the screen it opens on: its parent's, else the primary screen,
// keeping room for the window frame; a shown window is also moved back inside
// that area. A window that fits keeps its size and place.
void FitToScreen(QWidget& window);
