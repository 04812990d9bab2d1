// Registration of the document classes with the archive reader.
#pragma once

// Registers every serialisable class of the documents by name and schema.
// Runs once per process however often it is called; every reader of a
// document file calls it before reading.
void RegisterDocumentClasses();
