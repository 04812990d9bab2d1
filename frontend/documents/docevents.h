// What the documents tell the main window. The shell installs its
// implementation (which turns each call into the matching application
// message); until then, and in tests that do not care, nothing happens.
#pragma once

class CSimulation;
class CSimResult;

class CDocumentEvents {
public:
    virtual ~CDocumentEvents() = default;
    // A result file arrived for the first time (sent: returns once handled).
    virtual void ResultAdded(CSimulation* /*simulation*/) {}
    // A listed result file was fetched again; views showing it reload it.
    virtual void ResultUpdated(CSimulation* /*simulation*/, CSimResult* /*result*/) {}
    // A result is about to be destroyed (sent before it is).
    virtual void ResultRemoved(CSimulation* /*simulation*/, CSimResult* /*result*/) {}
};

// The current receiver (a do-nothing one until SetDocumentEvents).
CDocumentEvents& DocumentEvents();
// Installs events (nullptr: back to the do-nothing one); returns the previous.
CDocumentEvents* SetDocumentEvents(CDocumentEvents* events);
