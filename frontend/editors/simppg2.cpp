#include "simppg2.h"

#include <optional>
#include <vector>

#include <QCursor>
#include <QMenu>
#include <QPushButton>

#include "editorstrings.h"
#include "elemtable.h"
#include "requests.h"
#include "simpagetexts.h"
#include "simppg1.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int IDS_ELEMENT = 158;
constexpr int IDS_SYMBOL = 159, IDS_SYMBOL_DESC = 164;
constexpr int IDS_ATOMIC_NUMBER = 165, IDS_ATOMIC_NUMBER_DESC = 168;
constexpr int IDS_DEBYE = 169, IDS_DEBYE_DESC = 170;
constexpr int IDS_MASS = 171, IDS_MASS_DESC = 172;
constexpr int IDS_ISOTOPE = 173, IDS_ISOTOPE_DESC = 174;
constexpr int IDS_ADD = 175, IDS_ADD_TIP = 176, IDS_REMOVE = 177, IDS_REMOVE_TIP = 178;
constexpr int IDS_ALREADY_DEFINED = 181;
constexpr int IDS_Z_NOT_SIMULATED = 4320;

std::unique_ptr<CGUIProp> Value(int name, CGUIProp::Value value, int description, std::uint32_t tag,
                                bool editable)
{
    auto item = std::make_unique<CGUIProp>(EditorText(name), std::move(value), EditorText(description), tag);
    item->AllowEdit(editable);
    return item;
}

// The top-level group that holds item, or null.
CGUIProp* TopGroup(CGUIProp* item)
{
    while (item && item->GetParent())
        item = item->GetParent();
    return item;
}

} // namespace

CSimPPg2::CSimPPg2() : CSimPPgX(123, 124) {}

CSimPPg2::~CSimPPg2() = default;

const CElemTable& CSimPPg2::ElemTable()
{
    if (!m_table) m_table = std::make_unique<CElemTable>();
    return *m_table;
}

void CSimPPg2::BuildGrid()
{
    AddCommandButton(kAddElement, EditorText(IDS_ADD))
        ->setToolTip(QString::fromStdString(EditorText(IDS_ADD_TIP)));
    AddCommandButton(kRemoveElement, EditorText(IDS_REMOVE))
        ->setToolTip(QString::fromStdString(EditorText(IDS_REMOVE_TIP)));
    for (const auto& element : Simulation()->m_Elements)
        AddElementGroup(*element);
}

void CSimPPg2::AddElementGroup(const CElem& element)
{
    auto group = std::make_unique<CGUIProp>(EditorText(IDS_ELEMENT), kElement);
    group->AddSubItem(Value(IDS_SYMBOL, element.m_Symbol, IDS_SYMBOL_DESC, kSymbol, false));
    group->AddSubItem(Value(IDS_ATOMIC_NUMBER, element.m_Z, IDS_ATOMIC_NUMBER_DESC, kZ, false));
    group->AddSubItem(Value(IDS_DEBYE, element.m_Debye, IDS_DEBYE_DESC, kDebye, true));
    if (!element.m_Isotopes.empty()) {
        const CIsotop& first = *element.m_Isotopes.front();
        group->AddSubItem(Value(IDS_MASS, first.m_Mass, IDS_MASS_DESC, kMass, false));
        auto isotope = Value(IDS_ISOTOPE, first.m_Name, IDS_ISOTOPE_DESC, kIsotope, false);
        if (const CElem* builtIn = ElemTable().GetElement(element.m_Z))
            for (const auto& iso : builtIn->m_Isotopes)
                isotope->AddOption(iso->m_Name);
        // The element's own isotope stays selectable even when the table lacks it.
        isotope->AddOption(first.m_Name);
        for (int i = 0; i < isotope->GetOptionCount(); ++i)
            if (isotope->GetOption(i) == first.m_Name) {
                isotope->SelectOption(i);
                break;
            }
        group->AddSubItem(std::move(isotope));
    }
    m_Grid.AddProperty(std::move(group));
    m_Grid.RenumberGroups(kElement, EditorText(IDS_ELEMENT), 1);
}

bool CSimPPg2::ValidateGrid()
{
    std::vector<CGUIProp*> groups;
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* group = m_Grid.GetProperty(i);
        CGUIProp* bad = nullptr;
        const std::string problem = RefusedTextProblem(*group, &bad);
        if (!problem.empty()) return ReportInvalidValue(problem, bad);
        if (group->GetData() == kElement) groups.push_back(group);
    }
    auto number = [](CGUIProp* group, std::uint32_t tag) -> std::optional<double> {
        CGUIProp* item = group->FindSubItemByData(tag);
        if (!item) return std::nullopt;
        if (const auto* d = std::get_if<double>(&item->GetValue())) return *d;
        if (const auto* f = std::get_if<float>(&item->GetValue())) return *f;
        return std::nullopt;
    };
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto debye = number(groups[i], kDebye);
        if (debye && *debye < 0)
            return ReportInvalidValue(EditorText(IDS_MUST_BE_POSITIVE), groups[i]->FindSubItemByData(kDebye));
        if (!CheckReaderRange(groups[i]->FindSubItemByData(kDebye), "Atom Debye temperature") ||
            !CheckReaderRange(groups[i]->FindSubItemByData(kMass), "Atom mass"))
            return false;
        if (!m_checkDupeAtoms) continue;
        const auto mass = number(groups[i], kMass);
        for (size_t j = i + 1; j < groups.size(); ++j) {
            const auto otherMass = number(groups[j], kMass);
            const auto otherDebye = number(groups[j], kDebye);
            if (mass && otherMass && *mass == *otherMass && debye && otherDebye && *debye == *otherDebye)
                return ReportInvalidValue(EditorText(IDS_ALREADY_DEFINED),
                                          groups[i]->FindSubItemByData(kDebye));
        }
    }
    return true;
}

bool CSimPPg2::ApplyGrid()
{
    CSimulation& s = *Simulation();
    s.DeleteAllElements();
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* group = m_Grid.GetProperty(i);
        if (group->GetData() != kElement) continue;
        auto element = std::make_unique<CElem>();
        if (CGUIProp* p = group->FindSubItemByData(kSymbol)) element->m_Symbol = p->FormatValue();
        if (CGUIProp* p = group->FindSubItemByData(kZ)) element->m_Z = std::get<std::int32_t>(p->GetValue());
        if (CGUIProp* p = group->FindSubItemByData(kDebye))
            element->m_Debye = std::get<double>(p->GetValue());
        if (CGUIProp* mass = group->FindSubItemByData(kMass)) {
            CGUIProp* name = group->FindSubItemByData(kIsotope);
            element->m_Isotopes.push_back(std::make_unique<CIsotop>(
                name ? name->FormatValue() : std::string(), std::get<float>(mass->GetValue())));
        }
        s.m_Elements.push_back(std::move(element));
    }
    return true;
}

bool CSimPPg2::CheckSimulatedZ(const CElem& element)
{
    if (element.m_Z >= 1 && element.m_Z <= CElemTable::kMaxSimulatedZ) return true;
    kyt::UIService().MessageBox(
        kyt::FormatString(EditorText(IDS_Z_NOT_SIMULATED), {element.m_Symbol, std::to_string(element.m_Z)}),
        {}, kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
    return false;
}

void CSimPPg2::AddElement(const std::string& symbol)
{
    if (IsReadOnly()) return;
    CSimulation& s = *Simulation();
    if (s.FindElementIndex(symbol) != 0) return;
    const CElem* builtIn = ElemTable().FindElement(symbol);
    if (!builtIn || !CheckSimulatedZ(*builtIn)) return;
    if (IsCreated()) {
        AddElementGroup(*builtIn);
        // A refused apply has been reported; the group stays for the user to mend.
        if (!OnApply()) return;
    } else {
        auto copy = std::make_unique<CElem>();
        copy->m_Symbol = builtIn->m_Symbol;
        copy->m_Z = builtIn->m_Z;
        copy->m_Debye = builtIn->m_Debye;
        if (!builtIn->m_Isotopes.empty()) {
            const CIsotop& first = *builtIn->m_Isotopes.front();
            copy->m_Isotopes.push_back(std::make_unique<CIsotop>(first.m_Name, first.m_Mass));
        }
        s.m_Elements.push_back(std::move(copy));
    }
    NotifyElementsChanged(-1);
}

int CSimPPg2::NotifyElementsChanged(int position)
{
    return m_ElementsChanged.Emit(position);
}

void CSimPPg2::OnAddElementCommand()
{
    if (IsReadOnly()) return;
    CElemTableRequest request;
    if (kyt::UIService().DoModal(request) != kyt::MsgResult::Ok || request.pickedZ < 1) return;
    const CElem* builtIn = ElemTable().GetElement(request.pickedZ);
    if (!builtIn || !CheckSimulatedZ(*builtIn)) return;
    AddElementGroup(*builtIn);
    if (OnApply()) NotifyElementsChanged(-1);
}

void CSimPPg2::OnRemoveElementCommand()
{
    if (IsReadOnly()) return;
    CGUIProp* group = TopGroup(m_Grid.GetCurSel());
    if (!group || group->GetData() != kElement) return;
    int position = 0;
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* g = m_Grid.GetProperty(i);
        if (g->GetData() == kElement) ++position;
        if (g == group) break;
    }
    // Another page that refers to the element refuses (and says where).
    if (m_RemovalCheck.Emit(position) != 1) return;
    group->Remove();
    m_Grid.RenumberGroups(kElement, EditorText(IDS_ELEMENT), 1);
    SetModified(true);
    if (OnApply()) NotifyElementsChanged(position);
}

std::vector<int> CSimPPg2::ContextCommands(CGUIProp* item) const
{
    std::vector<int> commands;
    CGUIProp* group = TopGroup(item);
    if (group && group->GetData() == kElement) commands.push_back(kRemoveElement);
    commands.push_back(kAddElement);
    return commands;
}

void CSimPPg2::OnPageCommand(int commandId)
{
    if (commandId == kAddElement)
        OnAddElementCommand();
    else if (commandId == kRemoveElement)
        OnRemoveElementCommand();
}

void CSimPPg2::OnPropOptionSelected(CGUIProp* item, int option)
{
    if (!item || item->GetData() != kIsotope) return;
    CGUIProp* group = item->FindAncestorByData(kElement);
    CGUIProp* z = group ? group->FindSubItemByData(kZ) : nullptr;
    CGUIProp* mass = group ? group->FindSubItemByData(kMass) : nullptr;
    if (!z || !mass) return;
    const CElem* builtIn = ElemTable().GetElement(std::get<std::int32_t>(z->GetValue()));
    if (!builtIn) return;
    // The options list each name once: the isotope is the first of that name.
    const std::string name = item->GetOption(option);
    for (const auto& iso : builtIn->m_Isotopes)
        if (iso->m_Name == name) {
            mass->SetValue(iso->m_Mass);
            SetModified(true);
            return;
        }
}

void CSimPPg2::OnPropContextMenu(CGUIProp* item)
{
    if (IsReadOnly()) return;
    QMenu menu(this);
    for (int command : ContextCommands(item)) {
        const int text = command == kRemoveElement ? IDS_REMOVE : IDS_ADD;
        QAction* action = menu.addAction(QString::fromStdString(EditorText(text)));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    menu.exec(QCursor::pos());
}
