// The view of a 3-D graph document window: the 3-D graph view on the surface
// control, inside a scroll area that either scrolls over the form's natural
// size or keeps the window from becoming smaller than it.
#pragma once

#include <memory>

#include <QPointer>

#include "frameservices.h"
#include "graphview3d.h"
#include "surface3dctrl.h"

class QScrollArea;

class CGraph3DDocumentView : public IDocumentView
{
public:
    CGraph3DDocumentView(GraphView3DServices services, bool scroll);
    ~CGraph3DDocumentView() override;

    QWidget* Widget() override;
    // The title follows the graph's name through the host.
    void AttachHost(IViewHost& host) override;
    // Print, print preview and copy act on the picture.
    bool QueryViewCommand(int id) const override;
    void OnViewCommand(int id) override;
    // Reads the histogram and plots; false (message 641 shown) when it
    // cannot be read.
    bool SetGraph(CGraph* graph, CSimulation* simulation) override;
    // Settings and histogram read again, as the window became active.
    void OnActivated() override;
    // A run or a fetch rewrote path: a view drawing it reloads at once,
    // active or not.
    void OnResultUpdated(const std::string& path) override;
    void SetScrollMode(bool scroll) override;

    CGraphView3D* View() const { return m_view; }
    CSurface3DCtrl* Control() const { return m_control.data(); }

private:
    QPointer<QScrollArea> m_area;
    QPointer<CGraphView3D> m_view;
    QPointer<CSurface3DCtrl> m_control;
    // Shared with the view's retitle function, which may outlive this object.
    std::shared_ptr<IViewHost*> m_host = std::make_shared<IViewHost*>(nullptr);
};
