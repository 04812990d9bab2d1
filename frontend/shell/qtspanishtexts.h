// Qt's own texts that its Spanish translation lacks (the file dialog's type
// of a folder, among others), said in Spanish while the interface is.
#pragma once

// Installs the supplement (spanish) or removes it; installed after Qt's own
// Spanish translation, it is asked first and answers only for its texts.
void UseQtSpanishSupplement(bool spanish);
