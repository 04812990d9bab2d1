// The shell's two serialisable classes. Nothing the program writes holds
// them; they are registered by name with the documents' classes, so that an
// archive naming them is read as theirs and not refused as unknown.
#pragma once

#include "archive.h"

// An embedded item of a text document: it has nothing of its own to keep.
class PlainTextCntrItem : public CObject
{
    DECLARE_SERIAL(PlainTextCntrItem)
public:
    void Serialize(CArchive&) override {}
};

// The tab container of docked bars tabbed together in the outlook style.
class CGUIOutlookBar : public CObject
{
    DECLARE_SERIAL(CGUIOutlookBar)
public:
    void Serialize(CArchive&) override {}
};

// Registers the documents' classes and these two; harmless when repeated.
void RegisterAllSerialClasses();
