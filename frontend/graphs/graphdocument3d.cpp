#include "graphdocument3d.h"

#include <QScrollArea>

#include "commands.h"
#include "graphs.h"

CGraph3DDocumentView::CGraph3DDocumentView(GraphView3DServices services, bool scroll) : m_area(new QScrollArea)
{
    auto* control = new CSurface3DCtrl;
    m_control = control;
    if (!services.retitle) {
        std::shared_ptr<IViewHost*> host = m_host;
        services.retitle = [host](const std::string& title) {
            if (*host) (*host)->SetTitle(title);
        };
    }
    m_view = new CGraphView3D(*control, control, std::move(services));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setWidget(m_view);
    SetScrollMode(scroll);
}

// Once in a document window, the window owns the widgets.
CGraph3DDocumentView::~CGraph3DDocumentView()
{
    *m_host = nullptr;
    if (m_area && !m_area->parentWidget()) delete m_area;
}

QWidget* CGraph3DDocumentView::Widget()
{
    return m_area;
}

void CGraph3DDocumentView::AttachHost(IViewHost& host)
{
    *m_host = &host;
}

bool CGraph3DDocumentView::QueryViewCommand(int id) const
{
    return m_control && (id == ID_FILE_PRINT || id == ID_FILE_PRINT_PREVIEW || id == ID_EDIT_COPY);
}

void CGraph3DDocumentView::OnViewCommand(int id)
{
    if (!m_control) return;
    if (id == ID_FILE_PRINT || id == ID_FILE_PRINT_PREVIEW) (void)m_control->Print(id == ID_FILE_PRINT_PREVIEW);
    if (id == ID_EDIT_COPY) m_control->CopyToClipboard();
}

bool CGraph3DDocumentView::SetGraph(CGraph* graph, CSimulation* simulation)
{
    return m_view && m_view->SetGraph(graph, simulation);
}

void CGraph3DDocumentView::OnActivated()
{
    if (m_view) m_view->OnSetFocus();
}

void CGraph3DDocumentView::OnResultUpdated(const std::string& path)
{
    if (!m_view || !m_view->Graph() || !m_view->Graph()->UsesFile(path)) return;
    m_view->OnFileRewritten();
}

void CGraph3DDocumentView::SetScrollMode(bool scroll)
{
    if (!m_area || !m_view) return;
    m_area->setMinimumSize(scroll ? QSize(0, 0) : m_view->minimumSize());
    m_area->setHorizontalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}
