#include "graphdocument.h"

#include <QScrollArea>

#include "commands.h"
#include "customgraphctrl.h"
#include "graphs.h"

CGraphDocumentView::CGraphDocumentView(GraphViewServices services, bool scroll) : m_area(new QScrollArea)
{
    auto* control = new CCustomGraphCtrl;
    m_control = control;
    if (!services.retitle) {
        std::shared_ptr<IViewHost*> host = m_host;
        services.retitle = [host](const std::string& title) {
            if (*host) (*host)->SetTitle(title);
        };
    }
    m_view = new CGraphView(*control, control, std::move(services));
    QPointer<CGraphView> view = m_view;
    m_control->SetReadBackHandler([view] {
        if (view) view->OnGraphReadBack();
    });
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setWidget(m_view);
    SetScrollMode(scroll);
}

// Once in a document window, the window owns the widgets.
CGraphDocumentView::~CGraphDocumentView()
{
    *m_host = nullptr;
    if (m_area && !m_area->parentWidget()) delete m_area;
}

QWidget* CGraphDocumentView::Widget()
{
    return m_area;
}

void CGraphDocumentView::AttachHost(IViewHost& host)
{
    *m_host = &host;
}

bool CGraphDocumentView::QueryViewCommand(int id) const
{
    return m_control && (id == ID_FILE_PRINT || id == ID_FILE_PRINT_PREVIEW || id == ID_EDIT_COPY);
}

void CGraphDocumentView::OnViewCommand(int id)
{
    if (!m_control) return;
    if (id == ID_FILE_PRINT || id == ID_FILE_PRINT_PREVIEW) (void)m_control->Print(id == ID_FILE_PRINT_PREVIEW);
    if (id == ID_EDIT_COPY) m_control->CopyToClipboard();
}

bool CGraphDocumentView::SetGraph(CGraph* graph, CSimulation* simulation)
{
    return m_view && m_view->SetGraph(graph, simulation);
}

void CGraphDocumentView::OnResultUpdated(const std::string& path)
{
    if (!m_view || !m_view->Graph() || !m_view->Graph()->UsesFile(path)) return;
    m_view->OnUpdate(path);
}

void CGraphDocumentView::SetScrollMode(bool scroll)
{
    if (!m_area || !m_view) return;
    // Scrolling: the form keeps its natural size inside the scroll bars.
    // Not scrolling: the window cannot become smaller than the form.
    m_area->setMinimumSize(scroll ? QSize(0, 0) : m_view->NaturalSize());
    m_area->setHorizontalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

CGraphDocumentFactory::CGraphDocumentFactory(IDocumentFactory* next, std::function<GraphViewServices()> services,
                                             std::function<bool()> scroll)
    : m_next(next), m_services(std::move(services)), m_scroll(std::move(scroll))
{
}

std::unique_ptr<IDocumentView> CGraphDocumentFactory::Create(DocKind kind)
{
    if (kind == DocKind::Graph2D)
        return std::make_unique<CGraphDocumentView>(m_services ? m_services() : GraphViewServices{},
                                                    m_scroll && m_scroll());
    return m_next ? m_next->Create(kind) : nullptr;
}
