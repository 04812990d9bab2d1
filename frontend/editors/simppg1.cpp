#include "simppg1.h"

#include <memory>
#include <span>
#include <type_traits>
#include <variant>

#include "editorstrings.h"
#include "inputfile.h"
#include "simpagetexts.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int IDS_GENERAL = 137, IDS_DEPTH_AXIS = 156, IDS_VERTICAL_AXIS = 157;
constexpr int IDS_NAME = 116, IDS_NAME_DESC = 117;
constexpr int IDS_NAME_EMPTY = 118;
constexpr int IDS_NAME_LENGTH = 4301, IDS_NAME_CHARACTER = 4302;
constexpr int IDS_BAD_NUMBER = 4321;

struct Row
{
    int name, description;
    std::uint32_t tag;
};

// Groups and their rows, in the grid's order.
constexpr Row kGeneral[] = {{140, 141, CSimPPg1::kWinA},
                            {142, 143, CSimPPg1::kWinB},
                            {144, 145, CSimPPg1::kArea},
                            {146, 147, CSimPPg1::kCutTha},
                            {148, 149, CSimPPg1::kCutPhi}};
constexpr Row kDepth[] = {
    {150, 151, CSimPPg1::kDepthX}, {152, 153, CSimPPg1::kDepthY}, {154, 155, CSimPPg1::kDepthZ}};
constexpr Row kVertical[] = {
    {150, 151, CSimPPg1::kVerticalX}, {152, 153, CSimPPg1::kVerticalY}, {154, 155, CSimPPg1::kVerticalZ}};

double* DoubleOf(CSimulation& s, std::uint32_t tag)
{
    switch (tag) {
    case CSimPPg1::kWinA:
        return &s.m_WinA;
    case CSimPPg1::kWinB:
        return &s.m_WinB;
    case CSimPPg1::kArea:
        return &s.m_ImplantationArea;
    case CSimPPg1::kCutTha:
        return &s.m_Cut_Tha;
    case CSimPPg1::kCutPhi:
        return &s.m_Cut_Phi;
    default:
        return nullptr;
    }
}

std::int32_t* IntOf(CSimulation& s, std::uint32_t tag)
{
    if (tag >= CSimPPg1::kDepthX && tag <= CSimPPg1::kDepthZ) return &s.m_ABC[tag - CSimPPg1::kDepthX];
    if (tag >= CSimPPg1::kVerticalX && tag <= CSimPPg1::kVerticalZ)
        return &s.m_FLAT[tag - CSimPPg1::kVerticalX];
    return nullptr;
}

} // namespace

std::string SimulationNameProblem(const std::string& name)
{
    if (name.empty()) return EditorText(IDS_NAME_EMPTY);
    bool lengthWrong = false;
    const std::string bad = BadNameCharacter(name, &lengthWrong);
    if (lengthWrong) return kyt::FormatString(EditorText(IDS_NAME_LENGTH), {name});
    if (!bad.empty()) return kyt::FormatString(EditorText(IDS_NAME_CHARACTER), {name, bad});
    return {};
}

std::string RefusedTextProblem(CGUIProp& item, CGUIProp** bad)
{
    if (!item.IsGroup() && item.IsValueInvalid()) {
        *bad = &item;
        return kyt::FormatString(EditorText(IDS_BAD_NUMBER), {item.GetName()});
    }
    for (int i = 0; i < item.GetSubItemsCount(); ++i) {
        std::string problem = RefusedTextProblem(*item.GetSubItem(i), bad);
        if (!problem.empty()) return problem;
    }
    return {};
}

CSimPPg1::CSimPPg1() : CSimPPgX(108, 125) {}

void CSimPPg1::BuildGrid()
{
    CSimulation& s = *Simulation();
    auto add = [&](int groupName, std::span<const Row> rows, bool first) {
        auto group = std::make_unique<CGUIProp>(EditorText(groupName), 0);
        if (first)
            group->AddSubItem(std::make_unique<CGUIProp>(EditorText(IDS_NAME), CGUIProp::Value(s.m_Name),
                                                         EditorText(IDS_NAME_DESC), kName));
        for (const Row& r : rows) {
            CGUIProp::Value value;
            if (double* d = DoubleOf(s, r.tag))
                value = *d;
            else
                value = *IntOf(s, r.tag);
            group->AddSubItem(
                std::make_unique<CGUIProp>(EditorText(r.name), value, EditorText(r.description), r.tag));
        }
        m_Grid.AddProperty(std::move(group));
    };
    add(IDS_GENERAL, kGeneral, true);
    add(IDS_DEPTH_AXIS, kDepth, false);
    add(IDS_VERTICAL_AXIS, kVertical, false);
}

bool CSimPPg1::ValidateGrid()
{
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* bad = nullptr;
        const std::string problem = RefusedTextProblem(*m_Grid.GetProperty(i), &bad);
        if (!problem.empty()) return ReportInvalidValue(problem, bad);
    }
    if (CGUIProp* name = m_Grid.FindItemByData(kName)) {
        const std::string problem = SimulationNameProblem(name->FormatValue());
        if (!problem.empty()) return ReportInvalidValue(problem, name);
    }
    for (std::uint32_t tag : {kWinA, kWinB, kArea}) {
        CGUIProp* item = m_Grid.FindItemByData(tag);
        if (item && std::get<double>(item->GetValue()) <= 0)
            return ReportInvalidValue(EditorText(IDS_MUST_BE_POSITIVE), item);
    }
    // Every value within what the simulator's reader takes.
    for (const auto& [tag, keyword] :
         {std::pair{kWinA, "WinA"}, {kWinB, "WinB"}, {kArea, "ImplantationArea"}, {kCutTha, "Cut_Tha"},
          {kCutPhi, "Cut_Phi"}, {kDepthX, "ABC"}, {kDepthY, "ABC"}, {kDepthZ, "ABC"}, {kVerticalX, "FLAT"},
          {kVerticalY, "FLAT"}, {kVerticalZ, "FLAT"}})
        if (!CheckReaderRange(m_Grid.FindItemByData(tag), keyword)) return false;
    std::int32_t abc[3] = {}, flat[3] = {};
    for (int i = 0; i < 3; ++i) {
        CGUIProp* a = m_Grid.FindItemByData(kDepthX + static_cast<std::uint32_t>(i));
        CGUIProp* f = m_Grid.FindItemByData(kVerticalX + static_cast<std::uint32_t>(i));
        const auto* av = a ? std::get_if<std::int32_t>(&a->GetValue()) : nullptr;
        const auto* fv = f ? std::get_if<std::int32_t>(&f->GetValue()) : nullptr;
        if (!av || !fv) return true;
        abc[i] = *av;
        flat[i] = *fv;
    }
    const std::string frame = FrameProblem(abc, flat);
    if (!frame.empty()) return ReportInvalidValue(frame, m_Grid.FindItemByData(kVerticalX));
    return true;
}

CrystalFrame CSimPPg1::Frame()
{
    const CSimulation& s = *Simulation();
    CrystalFrame frame{{s.m_ABC[0], s.m_ABC[1], s.m_ABC[2]}, {s.m_FLAT[0], s.m_FLAT[1], s.m_FLAT[2]}, s.m_Cut_Tha,
                       s.m_Cut_Phi};
    if (!IsCreated()) return frame;
    const auto number = [this](std::uint32_t tag, auto& value) {
        const CGUIProp* item = m_Grid.FindItemByData(tag);
        using T = std::remove_reference_t<decltype(value)>;
        if (const T* v = item ? std::get_if<T>(&item->GetValue()) : nullptr) value = *v;
    };
    for (std::uint32_t i = 0; i < 3; ++i) {
        number(kDepthX + i, frame.abc[i]);
        number(kVerticalX + i, frame.flat[i]);
    }
    number(kCutTha, frame.cutTha);
    number(kCutPhi, frame.cutPhi);
    return frame;
}

bool CSimPPg1::ApplyGrid()
{
    CSimulation& s = *Simulation();
    if (CGUIProp* name = m_Grid.FindItemByData(kName)) s.m_Name = name->FormatValue();
    for (std::uint32_t tag = kDepthX; tag <= kCutPhi; ++tag) {
        CGUIProp* item = m_Grid.FindItemByData(tag);
        if (!item) continue;
        if (double* d = DoubleOf(s, tag))
            *d = std::get<double>(item->GetValue());
        else if (std::int32_t* n = IntOf(s, tag))
            *n = std::get<std::int32_t>(item->GetValue());
    }
    return true;
}
