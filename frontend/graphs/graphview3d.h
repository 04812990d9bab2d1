// The 3-D graph view: one plane of a 3-D histogram drawn as a surface by the
// 3-D control, with a column of buttons choosing the plane (XY, XZ, YZ), the
// layer, accumulation of all layers, the view angle, and the settings dialog.
//
// Everything the user sets lives in the graph's settings file
// ("<simulation folder>/<graph name>.txt", see graph3dsettings.h), loaded into
// SavedGraph3DSettings whenever the view opens or becomes active again and
// written after every change. A view whose histogram a run rewrote reloads at
// once, and leaves the shared records as it found them unless they are its
// own. The title set in the dialog names the graph ("Graphic3D <title>") and
// its settings file. The view drives the control only through the numbered
// interface, so its tests run on the recording control.
#pragma once

#include <functional>
#include <string>

#include <QSize>
#include <QWidget>

#include "graph3dsettings.h"
#include "graphprops.h"
#include "histogrid.h"

class CAppMessageBus;
class CGraph;
class CSimulation;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

// What the view needs from around it.
struct GraphView3DServices
{
    CAppMessageBus* bus = nullptr; // WM_GRAPHS_CHANGED goes here
    int language = 1;              // 0 English, 1 Spanish (the control's own texts)
    // Sets the document window's title.
    std::function<void(const std::string&)> retitle;
};

class CGraphView3D : public QWidget
{
public:
    // control drives controlWidget (the same object for the real control; a
    // stand-in widget with the recording control).
    CGraphView3D(IGraphControl& control, QWidget* controlWidget, GraphView3DServices services,
                 QWidget* parent = nullptr);

    // The initial update: reads the graph's histogram (its series' data
    // file), loads the settings (a new graph takes its name as title and is
    // renamed "Graphic3D <title>"), cuts the plane and plots it. False, with
    // message 641 shown and nothing changed, when the histogram cannot be
    // read.
    bool SetGraph(CGraph* graph, CSimulation* simulation);
    // The view became active again: settings and histogram are read again
    // and the plane redrawn; a changed title renames the graph.
    void OnSetFocus();
    // A run (or a fetch) rewrote the histogram: settings and histogram are
    // read again and the plane redrawn at once, active or not; where the
    // value range follows the data, the settings file takes the new range.
    // A histogram that can no longer be read is reported (641) and nothing
    // is drawn, never the grid read before. The shared settings records stay
    // those of the view that last loaded them (the active one).
    void OnFileRewritten();

    // Reads a histogram file into the grid; false (message 641 shown, grid
    // unchanged) when it cannot be read.
    bool ReadDataFile(const std::string& path, bool report = true);
    // Cuts the plane of the saved settings' choice for layer.
    void ExtractPlane(int layer);
    // Sends the plane and the saved settings to the control.
    void PlotPlane();

    // The buttons.
    void OnProperties();
    void OnAccumulate();
    void OnPlane(int plane);
    // The layer spin moved to layer (it wraps at the cut axis' count).
    void OnLayer(int layer);
    // 0 "Original", 1 "Superior", 2 "Lateral".
    void OnPreset(int preset);
    // Tilt (+1 up, -1 down) or turn (+1 left, -1 right) by one degree.
    void OnTilt(int step);
    void OnTurn(int step);

    const std::string& SettingsPath() const { return m_SettingsPath; }
    std::string DataFilePath() const;
    const HistoPlane& Plane() const { return m_Plane; }
    const CHistoGrid& Grid() const { return m_Grid; }
    CGraph* Graph() const { return m_graph; }
    bool Ready() const { return m_ready; }
    QSize NaturalSize() const { return {kNaturalWidth, kNaturalHeight}; }

    QPushButton* AccumulateButton() const { return m_accumulate; }
    QPushButton* PlaneButton(int plane) const { return m_planes[plane]; }
    QPushButton* PresetButton(int preset) const { return m_presets[preset]; }
    // 0 up (W), 1 right (D), 2 down (S), 3 left (A).
    QPushButton* RotateButton(int which) const { return m_rotate[which]; }
    QPushButton* PropertiesButton() const { return m_properties; }
    QSpinBox* LayerSpin() const { return m_layer; }
    QWidget* ControlWidget() const { return m_controlWidget; }

    // True when name is the one a new 3-D graph is given ("Graphic3D " and
    // four digits).
    static bool IsNewGraphName(const std::string& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr int kNaturalWidth = 720;
    static constexpr int kNaturalHeight = 480;
    // A window shorter than the form still shows the whole picture (its axis
    // titles at the bottom included); the column then scrolls.
    static constexpr int kMinimumHeight = 200;
    static constexpr int kColumnWidth = 170;
    static constexpr int kMargin = 5;

    void SetLabels();
    std::string SettingsPathFor(const std::string& graphName) const;
    // report: show the failure messages (activation repeats them only
    // after a success, so a closed message box cannot bring them back).
    void LoadSettings(bool report = true);
    void ShowSettings();
    void ApplyAngles();
    // Gives the graph the name "Graphic3D <title>" and moves its settings file.
    void FollowTitle();
    void WriteSettings();
    void ShowLayer();
    void LayOut();

    IGraphControl& m_control;
    QWidget* m_controlWidget;
    GraphView3DServices m_services;
    CGraph* m_graph = nullptr;
    CSimulation* m_simulation = nullptr;
    CHistoGrid m_Grid;
    HistoPlane m_Plane;
    std::string m_SettingsPath;
    bool m_ready = false;
    bool m_showing = false;
    bool m_settingsFailed = false; // the last settings read failed
    bool m_dataFailed = false;     // the last histogram read failed

    QWidget* m_column;
    QScrollArea* m_columnArea; // holds m_column
    QLabel* m_layerLabel;
    QSpinBox* m_layer;
    QPushButton* m_accumulate;
    QPushButton* m_properties;
    QGroupBox* m_viewGroup;
    QPushButton* m_presets[3];
    QGroupBox* m_planeGroup;
    QPushButton* m_planes[3];
    QPushButton* m_rotate[4];
};
