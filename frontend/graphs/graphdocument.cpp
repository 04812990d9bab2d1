#include "graphdocument.h"

#include <QScrollArea>

#include "customgraphctrl.h"
#include "graphs.h"

CGraphDocumentView::CGraphDocumentView(GraphViewServices services, bool scroll) : m_area(new QScrollArea)
{
    m_control = new CCustomGraphCtrl;
    if (!services.retitle) {
        // The document window is the scroll area's parent once it is shown.
        QPointer<QScrollArea> area = m_area;
        services.retitle = [area](const std::string& title) {
            if (area && area->parentWidget()) area->parentWidget()->setWindowTitle(QString::fromStdString(title));
        };
    }
    m_view = new CGraphView(*m_control, m_control, std::move(services));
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
    if (m_area && !m_area->parentWidget()) delete m_area;
}

QWidget* CGraphDocumentView::Widget()
{
    return m_area;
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
