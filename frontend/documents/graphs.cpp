#include "graphs.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#include "folders.h"
#include "numbers.h"
#include "stringtable.h"

namespace {

constexpr int kXAxisText = 418;
constexpr int kYAxisText = 419;

bool SamePath(const std::string& a, const std::string& b)
{
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    if (ea || eb) return a == b;
    return ca == cb;
}

} // namespace

IMPLEMENT_SERIAL(CSimpleGraph, 1)
IMPLEMENT_SERIAL(CGraph, 1)
IMPLEMENT_SERIAL(CGraphsList, 1)

CSimpleGraph::CSimpleGraph()
{
    // A fresh colour per series from one generator of its own, seeded once:
    // reseeding from the clock gave every series made within the same second
    // the same colour. The first value gives blue, the second green, the
    // third red.
    static std::mutex lock;
    static std::minstd_rand gen(static_cast<unsigned>(std::time(nullptr)) ^ std::random_device{}());
    std::lock_guard guard(lock);
    const int blue = static_cast<int>(gen() & 0xFF);
    const int green = static_cast<int>(gen() & 0xFF);
    const int red = static_cast<int>(gen() & 0xFF);
    m_Property10 = Rgb(red, green, blue);
}

void CSimpleGraph::Serialize(CArchive& ar)
{
    ar.Exchange(m_DataFile).Exchange(m_XColumn).Exchange(m_YColumn).Exchange(m_Visible);
    ar.Exchange(m_Property12).Exchange(m_Property10).Exchange(m_Property14).Exchange(m_Property11);
    ar.Exchange(m_Property15).Exchange(m_Property13).Exchange(m_Property46);
    ar.Exchange(m_Property47).Exchange(m_Property48).Exchange(m_Property49).Exchange(m_Property50);
    if (ar.IsLoading()) {
        m_DataFile = kyt::ToSlashes(m_DataFile);
        m_ElementIndex = -1;
    }
}

std::string CSimpleGraph::GetName() const
{
    std::string folder = kyt::FolderOf(m_DataFile);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::string last = kyt::FileNameOf(folder);
    return last + "/" + kyt::FileNameOf(m_DataFile) + kyt::FormatC(" [%d:%d]", m_XColumn, m_YColumn);
}

bool CSimpleGraph::ChooseColumns(bool onlyIfChanged)
{
    CGraphPreviewRequest dlg;
    dlg.m_DataFile = m_DataFile;
    dlg.m_XColumn = m_XColumn;
    dlg.m_YColumn = m_YColumn;
    if (kyt::UIService().DoModal(dlg) != kyt::MsgResult::Ok) return false;
    const bool changed = dlg.m_XColumn != m_XColumn || dlg.m_YColumn != m_YColumn;
    m_XColumn = dlg.m_XColumn;
    m_YColumn = dlg.m_YColumn;
    return !onlyIfChanged || changed;
}

CGraph::CGraph() : m_XLabel(kyt::LoadString(kXAxisText)), m_YLabel(kyt::LoadString(kYAxisText)) {}

void CGraph::Serialize(CArchive& ar)
{
    ar.SerializeObjects(m_Series);
    ar.Exchange(m_Name).Exchange(m_Property58).Exchange(m_Property23);
    ar.Exchange(m_Property18).Exchange(m_Property7).Exchange(m_Property19).Exchange(m_Property20);
    ar.Exchange(m_Property21).Exchange(m_Property22).Exchange(m_Property1).Exchange(m_Property2).Exchange(m_Property3);
    for (double& r : m_Range) ar.Exchange(r);
    ar.Exchange(m_Property86).Exchange(m_XLabel).Exchange(m_YLabel).Exchange(m_Format40).Exchange(m_Format39);
    if (ar.IsLoading()) DropMissingSeries();
}

CSimpleGraph* CGraph::AddSeries(const std::string& dataFile)
{
    auto s = std::make_unique<CSimpleGraph>();
    s->m_DataFile = dataFile;
    m_Series.push_back(std::move(s));
    return m_Series.back().get();
}

CSimpleGraph* CGraph::AddSeriesChecked(const std::string& dataFile)
{
    auto s = std::make_unique<CSimpleGraph>();
    s->m_DataFile = dataFile;
    if (!s->ChooseColumns(false)) return nullptr;
    m_Series.push_back(std::move(s));
    return m_Series.back().get();
}

bool CGraph::RemoveSeries(CSimpleGraph* series)
{
    const auto it = std::find_if(m_Series.begin(), m_Series.end(), [&](const auto& p) { return p.get() == series; });
    if (it == m_Series.end()) return false;
    m_Series.erase(it);
    return true;
}

bool CGraph::UsesFile(const std::string& path) const
{
    return std::any_of(m_Series.begin(), m_Series.end(), [&](const auto& s) { return SamePath(s->m_DataFile, path); });
}

void CGraph::DropMissingSeries()
{
    std::erase_if(m_Series, [](const auto& s) { return !kyt::FileExists(s->m_DataFile); });
}

CGraph* CGraphsList::NewGraph2D(const std::string& dataFile)
{
    auto g = std::make_unique<CGraph>();
    g->m_Name = kyt::FormatC("Graphic %04i", static_cast<int>(m_Graphs.size()));
    if (!g->AddSeriesChecked(dataFile)) return nullptr;
    m_Graphs.push_back(std::move(g));
    return m_Graphs.back().get();
}

std::string CGraph::SettingsFileName() const
{
    std::string file = m_Name;
    std::replace(file.begin(), file.end(), '/', '_');
    return file + ".txt";
}

CGraph* CGraphsList::NewGraph3D(const std::string& dataFile)
{
    auto g = std::make_unique<CGraph>();
    g->m_Name = kyt::FormatC("Graphic3D %04i", static_cast<int>(m_Graphs.size()));
    g->AddSeries(dataFile);
    m_Graphs.push_back(std::move(g));
    return m_Graphs.back().get();
}

bool CGraphsList::RemoveGraph(CGraph* graph)
{
    const auto it = std::find_if(m_Graphs.begin(), m_Graphs.end(), [&](const auto& p) { return p.get() == graph; });
    if (it == m_Graphs.end()) return false;
    m_Graphs.erase(it);
    return true;
}

void CGraphsList::Serialize(CArchive& ar)
{
    ar.SerializeObjects(m_Graphs);
}
