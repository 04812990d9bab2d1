// The 2-D graph control: a QCustomPlot driven through the numbered
// properties and methods of graphprops.h.
//
// The control keeps every property value and every element's points itself;
// the plot widget is rebuilt from them when something changed (once per pass
// of the event loop, or at once before an export or a range read). A double
// click opens the control's property dialog (through the UI service) and
// then tells the owner, which reads the properties back; the context menu
// copies, saves and prints the plot.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "graphprops.h"
#include "uiservice.h"

class QCPGraph;
class QCPTextElement;
class QCustomPlot;
class QPainter;
class QRectF;

class CCustomGraphCtrl : public QWidget, public IGraphControl
{
public:
    explicit CCustomGraphCtrl(QWidget* parent = nullptr);
    ~CCustomGraphCtrl() override;

    void Set(int id, const GraphValue& value) override;
    GraphValue Get(int id) const override;
    GraphValue Invoke(int id, const std::vector<GraphValue>& args = {}) override;

    // Called (from the event loop) after every double click, once the
    // property dialog has closed.
    void SetReadBackHandler(std::function<void()> handler) { m_readBack = std::move(handler); }

    // Brings the plot up to date with the properties and points now.
    void Flush();
    // Draws the plot into rect of painter (scaled to fit, aspect kept, as
    // vectors), the way it prints.
    void RenderTo(QPainter& painter, const QRectF& rect);
    // The element count (for the property dialog).
    int ElementCount() const { return static_cast<int>(m_elements.size()); }
    // The menu texts, by the control's language property.
    std::string MenuText(int id) const;

    // The double click: the property dialog, then the owner's read-back.
    void ShowProperties();
    // The context menu's commands.
    void CopyToClipboard();
    void SaveAsAsked();
    // Prints through the UI service's print request (preview: the preview
    // window); false when nothing was printed.
    bool Print(bool preview = false);

    QCustomPlot* Plot() const { return m_plot; }

private:
    struct Element
    {
        std::map<int, GraphValue> props;
        std::vector<double> xs, ys;
        QCPGraph* graph = nullptr;
        bool dataChanged = true;
    };

    void ScheduleUpdate();
    void ApplyGraph();
    void ApplyElement(Element& e);
    void ApplyData(Element& e);
    void ApplyRange();
    void ShowContextMenu(const QPoint& pos);
    bool SaveImage(const std::string& path);

    int Int(int id) const;
    bool Bool(int id) const;
    std::string Text(int id) const;
    static int Int(const Element& e, int id);
    static bool Bool(const Element& e, int id);
    static double Double(const Element& e, int id);

    QCustomPlot* m_plot;
    QCPTextElement* m_title = nullptr;
    std::map<int, GraphValue> m_props;
    std::vector<Element> m_elements;
    int m_current = -1;
    GraphRange m_range{0, 100, 0, 100};
    bool m_updatePending = false;
    bool m_rangeChanged = true; // the axes must be fitted or set again
    bool m_logChanged = true;
    std::function<void()> m_readBack;
};

// The control's property dialog as the UI service sees it. Its window edits
// the control through the numbered interface; Ok leaves the changes in the
// control, Cancel leaves the control as it was.
class CGraphPropertiesRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CGraphPropertiesDlg";
    explicit CGraphPropertiesRequest(CCustomGraphCtrl& ctrl) : control(ctrl) {}
    std::string_view DialogName() const override { return kName; }
    CCustomGraphCtrl& control;
};
