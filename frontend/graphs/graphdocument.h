// The view of a 2-D graph document window: the graph view on the 2-D
// control, inside a scroll area that either scrolls over the form's natural
// size or keeps the window from becoming smaller than it.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "frameservices.h"
#include "customgraphctrl.h"
#include "graphview.h"

class QScrollArea;

class CGraphDocumentView : public IDocumentView
{
public:
    CGraphDocumentView(GraphViewServices services, bool scroll);
    ~CGraphDocumentView() override;

    QWidget* Widget() override;
    // The name edit retitles the document window through its host.
    void AttachHost(IViewHost& host) override;
    // Print, print preview and copy act on the plot.
    bool QueryViewCommand(int id) const override;
    void OnViewCommand(int id) override;
    bool SetGraph(CGraph* graph, CSimulation* simulation) override;
    // Replots the series that read path when the graph draws from it.
    void OnResultUpdated(const std::string& path) override;
    void SetScrollMode(bool scroll) override;

    CGraphView* View() const { return m_view; }
    CCustomGraphCtrl* Control() const { return m_control.data(); }

private:
    QPointer<QScrollArea> m_area;
    QPointer<CGraphView> m_view;
    QPointer<CCustomGraphCtrl> m_control;
    // Shared with the view's retitle function, which may outlive this object.
    std::shared_ptr<IViewHost*> m_host = std::make_shared<IViewHost*>(nullptr);
};

// Makes the 2-D graph views; other kinds come from the next factory.
class CGraphDocumentFactory : public IDocumentFactory
{
public:
    // services: what each new view gets (read when it is made); scroll: the
    // "ScrollGraphView" preference now.
    CGraphDocumentFactory(IDocumentFactory* next, std::function<GraphViewServices()> services,
                          std::function<bool()> scroll);
    std::unique_ptr<IDocumentView> Create(DocKind kind) override;

private:
    IDocumentFactory* m_next;
    std::function<GraphViewServices()> m_services;
    std::function<bool()> m_scroll;
};
