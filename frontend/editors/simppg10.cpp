#include "simppg10.h"

#include <QPushButton>

#include "encoding.h"
#include "inputfile.h"
#include "requests.h"
#include "simpageitems.h"
#include "simpagetexts.h"
#include "simpsht.h"
#include "simulation.h"
#include "textfile.h"
#include "uiservice.h"

using namespace simpages;

namespace {

constexpr int kParameterText = 575; // "Parametro"
constexpr int kAddText = 605;
constexpr int kRemoveText = 606;
constexpr int kMinimumDescription = 607;
constexpr int kMaximumDescription = 608;
constexpr int kMaximumText = 609;
constexpr int kMinimumText = 610;
constexpr int kMaxReachedText = 596;
constexpr int kSaveFirstText = 655;
constexpr int kFileErrorCaption = 648;
// The file keeps a boolean's default as these words whatever the interface
// language (readers take "True" as well).
constexpr const char* kTrueWord = "Verdadero";
constexpr const char* kFalseWord = "Falso";

std::unique_ptr<CGUIProp> Bound(int nameId, int descriptionId, CGUIProp::Value value, std::uint32_t data)
{
    auto item = std::make_unique<CGUIProp>(std::string(10, ' ') + PageText(nameId), std::move(value),
                                           PageText(descriptionId), data);
    item->AllowEdit(false);
    return item;
}

} // namespace

CSimPPg10::CSimPPg10() : CSimPPgX(107, 597) {}

void CSimPPg10::BuildGrid()
{
    AddCommandButton(ID_ADD_PARAMETER, PageText(kAddText));
    AddCommandButton(ID_REMOVE_PARAMETER, PageText(kRemoveText));
    // Parameters waiting for the simulation's next save are newer than its
    // file; a simulation never saved has no folder and so no file yet.
    if (Simulation() && Simulation()->m_PendingNewParameters) {
        m_Parameters = CNewParameters(*Simulation()->m_PendingNewParameters);
    } else if (Simulation() && !Simulation()->GetPathName().empty()) {
        m_Parameters.LoadNewParameters(Simulation()->GetPathName());
        m_fileRead = true;
    }
    m_loaded = m_Parameters.Records();
    for (const NewParameterRecord& r : m_Parameters.Records()) AddParameterToGrid(r);
}

void CSimPPg10::AddParameterToGrid(const NewParameterRecord& r)
{
    auto group = std::make_unique<CGUIProp>(PageText(kParameterText) + " " + r.Name, kParameter);
    switch (r.Type) {
    case NewParameterRecord::Bool:
        // Shown in the interface's words, whichever language defined it.
        group->AddSubItem(std::make_unique<CGUIProp>(r.Name, IsTrueText(r.DefaultText), r.Description, kValue));
        break;
    case NewParameterRecord::Int:
        group->AddSubItem(std::make_unique<CGUIProp>(r.Name, r.DefaultInt, r.Description, kValue));
        group->AddSubItem(Bound(kMinimumText, kMinimumDescription, r.MinInt, kMinInt));
        group->AddSubItem(Bound(kMaximumText, kMaximumDescription, r.MaxInt, kMaxInt));
        break;
    case NewParameterRecord::Real: {
        auto value = std::make_unique<CGUIProp>(r.Name, r.DefaultReal, r.Description, kValue);
        value->SetPrintFormat("%g");
        group->AddSubItem(std::move(value));
        auto low = Bound(kMinimumText, kMinimumDescription, r.MinReal, kMinReal);
        auto high = Bound(kMaximumText, kMaximumDescription, r.MaxReal, kMaxReal);
        low->SetPrintFormat("%g");
        high->SetPrintFormat("%g");
        group->AddSubItem(std::move(low));
        group->AddSubItem(std::move(high));
        break;
    }
    case NewParameterRecord::Text:
        group->AddSubItem(std::make_unique<CGUIProp>(r.Name, CGUIProp::Value(r.DefaultText), r.Description, kValue));
        break;
    default:
        // A type this build does not know keeps its (empty) group, so that the
        // groups and the records stay in step.
        break;
    }
    m_Grid.AddProperty(std::move(group));
}

bool CSimPPg10::ValidateGrid()
{
    const auto groups = ItemsByData(m_Grid, kParameter);
    for (size_t i = 0; i < groups.size() && i < m_Parameters.GetCount(); ++i) {
        const NewParameterRecord& r = m_Parameters.GetAt(i);
        CGUIProp* value = groups[i]->FindSubItemByData(kValue);
        if (!value) continue;
        if (r.Type == NewParameterRecord::Int && (IntOf(*value) < r.MinInt || IntOf(*value) > r.MaxInt))
            return ReportInvalidValue(PageText(IDS_VALUE_OUT_OF_RANGE), value);
        if (r.Type == NewParameterRecord::Real && !(DoubleOf(*value) >= r.MinReal && DoubleOf(*value) <= r.MaxReal))
            return ReportInvalidValue(PageText(IDS_VALUE_OUT_OF_RANGE), value);
        if (r.Type == NewParameterRecord::Text && TextOf(*value).find_first_not_of(" \t") == std::string::npos)
            return ReportInvalidValue(PageText(IDS_EMPTY_DEFAULT), value);
        // As the parameter file will have it: a keyword a page writes, or a
        // value the simulator's reader refuses for its keyword.
        NewParameterRecord written = r;
        switch (r.Type) {
        case NewParameterRecord::Int:
            written.DefaultInt = IntOf(*value);
            break;
        case NewParameterRecord::Real:
            written.DefaultReal = DoubleOf(*value);
            break;
        case NewParameterRecord::Bool:
            written.DefaultText = BoolOf(*value) ? kTrueWord : kFalseWord;
            break;
        case NewParameterRecord::Text:
            written.DefaultText = TextOf(*value);
            break;
        default:
            break;
        }
        const std::string problem = UserParameterProblem(WrittenUserParameter(written));
        if (!problem.empty()) return ReportInvalidValue(problem, value);
    }
    return true;
}

bool CSimPPg10::ValidateUnbuilt()
{
    // Parameters the page was never opened for are checked all the same: the
    // page comes up with the one to mend selected.
    const CSimulation* sim = Simulation();
    if (!sim) return true;
    std::vector<ParsedNewParameter> parameters;
    if (sim->m_PendingNewParameters) {
        for (const NewParameterRecord& r : *sim->m_PendingNewParameters)
            parameters.push_back(WrittenUserParameter(r));
    } else if (std::string bytes, error;
               !sim->GetPathName().empty() &&
               kyt::ReadFileText(NewParametersPath(sim->GetPathName()), bytes, &error)) {
        parameters = ParseNewParameters(kyt::Cp1252ToUtf8(bytes), CNewParameters::kMaxParameters);
    }
    for (const ParsedNewParameter& p : parameters) {
        if (UserParameterProblem(p).empty()) continue;
        if (Sheet()) Sheet()->SetActivePage(CSimPSht::kPageCount - 1);
        return !IsCreated() || ValidateGrid();
    }
    return true;
}

bool CSimPPg10::ApplyGrid()
{
    // The simulations list builds its parameter columns again.
    ParameterColumnFlags[0] = true;
    const auto groups = ItemsByData(m_Grid, kParameter);
    for (size_t i = 0; i < groups.size() && i < m_Parameters.GetCount(); ++i) {
        NewParameterRecord& r = m_Parameters.GetAt(i);
        const CGUIProp* value = groups[i]->FindSubItemByData(kValue);
        if (!value) continue;
        switch (r.Type) {
        case NewParameterRecord::Int: r.DefaultInt = IntOf(*value); break;
        case NewParameterRecord::Real: r.DefaultReal = DoubleOf(*value); break;
        case NewParameterRecord::Bool: r.DefaultText = BoolOf(*value) ? kTrueWord : kFalseWord; break;
        case NewParameterRecord::Text: r.DefaultText = TextOf(*value); break;
        default: break;
        }
        r.CutTexts();
    }
    CSimulation* sim = Simulation();
    const std::string path = sim ? sim->GetPathName() : std::string();
    // Nothing to keep: the file stays as it is (or absent, for a simulation
    // never saved).
    if (m_Parameters.Records() == m_loaded && (m_fileRead || m_loaded.empty() || !sim || sim->m_PendingNewParameters))
        return true;
    m_loaded = m_Parameters.Records();
    if (!path.empty() && m_Parameters.SaveNewParameters(path)) {
        if (sim) sim->m_PendingNewParameters.reset();
        m_fileRead = true;
        return true;
    }
    // No folder to write into (the simulation was never saved, or its folder
    // cannot be made): the parameters stay with the simulation, whose next
    // save writes them, and the sheet closes as usual.
    if (path.empty())
        kyt::UIService().MessageBox(PageText(kSaveFirstText), PageText(kFileErrorCaption), kyt::MsgIcon::Error,
                                    kyt::MsgButtons::Ok);
    if (sim) sim->m_PendingNewParameters = m_loaded;
    return true;
}

void CSimPPg10::OnPageCommand(int commandId)
{
    if (commandId == ID_ADD_PARAMETER) OnAddParameter();
    else if (commandId == ID_REMOVE_PARAMETER) OnRemoveParameter();
}

void CSimPPg10::OnAddParameter()
{
    if (m_Parameters.GetCount() >= CNewParameters::kMaxParameters) {
        kyt::UIService().MessageBox(PageText(kMaxReachedText), {}, kyt::MsgIcon::Warning, kyt::MsgButtons::Ok);
        return;
    }
    CUserParamRequest request;
    request.booleanDefault = kyt::InterfaceLanguage() == kyt::Language::English ? "True" : kTrueWord;
    for (const NewParameterRecord& r : m_Parameters.Records()) request.existingNames.push_back(r.Name);
    const auto record = [](const CUserParamRequest& answer) {
        NewParameterRecord r;
        r.Type = answer.type;
        r.MinReal = answer.minimumReal;
        r.MaxReal = answer.maximumReal;
        r.DefaultReal = answer.defaultReal;
        r.MinInt = answer.minimumInt;
        r.MaxInt = answer.maximumInt;
        r.DefaultInt = answer.defaultInt;
        r.Name = answer.name;
        r.Description = answer.description;
        r.DefaultText = answer.defaultText;
        r.CutTexts();
        return r;
    };
    // The list's own refusals (a name in use, a name of several words) are
    // made while the dialog is still open, on a copy, so that what was typed
    // stays there to be mended.
    request.accept = [this, &record](const CUserParamRequest& answer) {
        CNewParameters trial = m_Parameters;
        if (!trial.Add(record(answer))) return false;
        // A name a page already writes, or a value the simulator refuses or
        // would not read as this parameter's value.
        const std::string problem =
            UserParameterProblem(WrittenUserParameter(record(answer)), UserParameterCheck::Adding);
        if (problem.empty()) return true;
        kyt::UIService().MessageBox(problem, {}, kyt::MsgIcon::Warning, kyt::MsgButtons::Ok);
        return false;
    };
    if (kyt::UIService().DoModal(request) != kyt::MsgResult::Ok) return;
    if (!m_Parameters.Add(record(request))) return;
    AddParameterToGrid(m_Parameters.GetAt(m_Parameters.GetCount() - 1));
    SetModified(true);
}

void CSimPPg10::OnRemoveParameter()
{
    CGUIProp* selected = m_Grid.GetCurSel();
    CGUIProp* group = selected ? selected->FindAncestorByData(kParameter) : nullptr;
    if (!group) return;
    const auto groups = ItemsByData(m_Grid, kParameter);
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] != group) continue;
        m_Parameters.RemoveAt(i);
        group->Remove();
        SetModified(true);
        return;
    }
}
