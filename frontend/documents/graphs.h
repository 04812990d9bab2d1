// The graphs a simulation keeps: 2-D graphs of data series and 3-D graphs of
// one 3-D histogram file. Most fields are property values of the graph
// controls, named after the property number they feed; the views give them
// their meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "uiservice.h"

class CSimulation;

// A colour: red in the low byte, then green, then blue.
constexpr std::int32_t Rgb(int r, int g, int b)
{
    return static_cast<std::int32_t>(r | (g << 8) | (b << 16));
}

// One data series: a data file and the two columns plotted from it.
class CSimpleGraph : public CObject {
    DECLARE_SERIAL(CSimpleGraph)
public:
    // Every new series gets a colour drawn from the clock.
    CSimpleGraph();
    void Serialize(CArchive& ar) override;

    // "<last folder>/<file> [x:y]", e.g. "run1/Ion.01.dat [1:3]"; "/Ion.01.dat [1:3]" without a folder.
    std::string GetName() const;
    // Runs the column-choice dialog (the data-file preview) on this series;
    // true when it accepted the file and was closed with OK, and, with
    // onlyIfChanged, a column changed.
    bool ChooseColumns(bool onlyIfChanged);

    std::int16_t m_ElementIndex = -1; // the control's element, never stored
    std::int32_t m_Property12 = 0;
    std::int32_t m_Property10; // random at construction
    std::int32_t m_Property14 = 1;
    std::int32_t m_Property11 = Rgb(0, 0, 255);
    bool m_Property15 = true;
    std::int32_t m_Property13 = 2;
    bool m_Visible = true;
    bool m_Property46 = true;
    double m_Property47 = 0.0;
    double m_Property48 = 0.0;
    std::int32_t m_Property49 = Rgb(0, 0, 0);
    std::int32_t m_Property50 = Rgb(255, 255, 255);
    std::string m_DataFile;
    std::int32_t m_XColumn = 1;
    std::int32_t m_YColumn = 2;
};

// The column-choice dialog as the UI service sees it: the preview of the data
// file, which returns Ok with the chosen columns or Cancel.
class CGraphPreviewRequest : public kyt::IModalDialog {
public:
    std::string_view DialogName() const override { return "CGraphPreviewDlg"; }
    std::string m_DataFile;
    std::int32_t m_XColumn = 1;
    std::int32_t m_YColumn = 2;
};

class CGraph : public CObject {
    DECLARE_SERIAL(CGraph)
public:
    CGraph();
    void Serialize(CArchive& ar) override;

    CSimpleGraph* AddSeries(const std::string& dataFile);
    // A new series whose columns the user chooses; nullptr when refused.
    CSimpleGraph* AddSeriesChecked(const std::string& dataFile);
    bool RemoveSeries(CSimpleGraph* series);
    // True when a series reads path (the same file after resolving links and ".." parts).
    bool UsesFile(const std::string& path) const;
    // Removes every series whose data file is gone.
    void DropMissingSeries();
    void SetName(const std::string& text) { m_Name = text; }
    // The name of the settings file a 3-D graph keeps in its simulation's
    // folder: the graph's name with every "/" made "_" (the name comes from
    // a title the user types, and must not lead into another folder), ".txt".
    std::string SettingsFileName() const;

    std::int32_t m_Property58 = 1;
    std::int32_t m_Property23 = 0;
    bool m_Property18 = true;
    bool m_Property7 = true;
    bool m_Property19 = false;
    bool m_Property20 = false;
    std::int32_t m_Property21 = Rgb(230, 230, 250);
    std::int32_t m_Property22 = Rgb(255, 255, 224);
    std::int32_t m_Property1 = Rgb(0, 0, 0);
    std::int32_t m_Property2 = Rgb(192, 192, 192);
    std::int32_t m_Property3 = Rgb(0, 0, 0);
    double m_Range[4] = {0.0, 100.0, 0.0, 100.0};
    bool m_Property86 = false;
    std::string m_XLabel; // string 418 ("Eje X")
    std::string m_YLabel; // string 419 ("Eje Y")
    std::string m_Format40 = "%g";
    std::string m_Format39 = "%g";
    std::vector<std::unique_ptr<CSimpleGraph>> m_Series;
    std::string m_Name;
};

class CGraphsList : public CObject {
    DECLARE_SERIAL(CGraphsList)
public:
    explicit CGraphsList(CSimulation* owner = nullptr) : m_Owner(owner) {}

    // A 2-D graph named "Graphic %04i" (the current count) with one series
    // whose columns the user chooses; nullptr, list unchanged, when refused.
    CGraph* NewGraph2D(const std::string& dataFile);
    // A 3-D graph named "Graphic3D %04i" with one series; always appended.
    CGraph* NewGraph3D(const std::string& dataFile);
    bool RemoveGraph(CGraph* graph);
    void Serialize(CArchive& ar) override;

    std::vector<std::unique_ptr<CGraph>> m_Graphs;
    CSimulation* m_Owner;
};
