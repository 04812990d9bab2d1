// The 2-D graph view: the graph control, a check list of the graph's series,
// buttons to add, remove and re-column series, and the graph's name.
//
// The view loads every series' data file and hands its points to the
// control; it passes the model's display properties to the control and,
// whenever the control reports a double click (its property dialog has
// closed), reads them all back so the model keeps what the control holds.
// It drives the control only through the numbered interface, so its tests
// run on the recording control.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QSize>
#include <QWidget>

#include "datafile.h"
#include "graphprops.h"

class CAppMessageBus;
class CGraph;
class CSimpleGraph;
class CSimulation;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// What the view needs from around it.
struct GraphViewServices
{
    CAppMessageBus* bus = nullptr; // WM_GRAPHS_CHANGED goes here
    int language = 1;              // 0 English, 1 Spanish (the control's own texts)
    std::string simsFolder;        // where "Add" starts looking
    // Sets the document window's title.
    std::function<void(const std::string&)> retitle;
};

class CGraphView : public QWidget
{
public:
    // control drives controlWidget (the same object for the real control; a
    // stand-in widget with the recording control).
    CGraphView(IGraphControl& control, QWidget* controlWidget, GraphViewServices services, QWidget* parent = nullptr);

    // Attaches the graph and runs the initial update: every series plotted,
    // the graph's properties passed, the list filled, the name shown.
    bool SetGraph(CGraph* graph, CSimulation* simulation);
    // No path: plots every series. A path: plots again, as new last
    // elements, the series that read that file.
    void OnUpdate(const std::string& path = {});

    // Reads every property back from the control into the model.
    void OnGraphReadBack();
    void OnAddSeries();
    void OnRemoveSeries();
    void OnChangeAxes();
    void OnNameChanged(const std::string& text);

    // Reads the series' data file and gives its points to a new element. A
    // file of kReadInPlaceBytes or more is read on a thread of its own while
    // the interface goes on, with a progress window whose Cancel leaves the
    // element empty.
    void PlotSeries(CSimpleGraph* series);
    static constexpr std::int64_t kReadInPlaceBytes = 4 << 20;
    void ApplySeriesProperties(CSimpleGraph* series);
    void ReadSeriesProperties(CSimpleGraph* series);
    void ApplyGraphProperties();
    void ReadGraphProperties();
    void RemoveElement(int index);
    void RemoveSeries(CSimpleGraph* series);

    // The form's natural size: the smallest the window is made unless the
    // view scrolls.
    QSize NaturalSize() const { return {kNaturalWidth, kNaturalHeight}; }
    bool Ready() const { return m_ready; }
    CGraph* Graph() const { return m_graph; }

    QListWidget* SeriesList() const { return m_list; }
    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* ChangeButton() const { return m_change; }
    QWidget* ControlWidget() const { return m_controlWidget; }

    // Longest graph name the edit takes.
    static constexpr int kMaxNameLength = 30;
    // True when the text may name a 2-D graph: the word "Graphic3D" marks 3-D graphs.
    static bool IsTwoDName(const std::string& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The points of the file for the series' columns; false when the user
    // gave up. error: errno of a read error, else 0.
    bool ReadPoints(std::FILE* file, std::int64_t size, const CSimpleGraph& series,
                    std::vector<graphdata::LinePoint>& points, int& error);

    static constexpr int kNaturalWidth = 700;
    static constexpr int kNaturalHeight = 420;
    static constexpr int kListWidth = 240;
    static constexpr int kMargin = 5;

    void SetLabels();
    void FillSeriesList();
    void AddListLine(CSimpleGraph* series);
    CSimpleGraph* SelectedSeries(QListWidgetItem** item = nullptr) const;
    void OnCheckChanged(QListWidgetItem* item);
    void LayOut();

    IGraphControl& m_control;
    QWidget* m_controlWidget;
    GraphViewServices m_services;
    CGraph* m_graph = nullptr;
    CSimulation* m_simulation = nullptr;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_change;
    QLineEdit* m_name;
    QLabel* m_nameLabel;
    bool m_ready = false;
    bool m_filling = false;
};
