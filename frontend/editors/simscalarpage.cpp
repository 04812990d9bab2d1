#include "simscalarpage.h"

#include "simpageitems.h"
#include "simpagetexts.h"
#include "simulation.h"

namespace scalarfields {

namespace {

std::function<int(const CGUIProp&)> NumberCheck(CNumberRule rule)
{
    return [rule](const CGUIProp& item) -> int {
        const double v = std::holds_alternative<double>(item.GetValue()) ? simpages::DoubleOf(item)
                                                                          : static_cast<double>(simpages::IntOf(item));
        switch (rule) {
        case CNumberRule::Any: return 0;
        case CNumberRule::NotNegative: return v < 0 ? IDS_MUST_BE_POSITIVE : 0;
        case CNumberRule::Positive: return v > 0 ? 0 : IDS_MUST_BE_POSITIVE;
        case CNumberRule::UnitInterval: return v < 0 || v > 1 ? IDS_BETWEEN_0_AND_1 : 0;
        }
        return 0;
    };
}

int BracketCheck(const CGUIProp& item)
{
    return simpages::IsBracketText(simpages::TextOf(item)) ? 0 : IDS_BAD_BRACKET_TEXT;
}

int NoCheck(const CGUIProp&)
{
    return 0;
}

std::string Suffixed(int id, const std::string& suffix)
{
    return PageText(id) + suffix;
}

} // namespace

CScalarField Double(std::uint32_t data, int nameId, int descriptionId, double CSimulation::*member, CNumberRule rule,
                    const std::string& nameSuffix)
{
    return {data,
            [=](const CSimulation& s) {
                return std::make_unique<CGUIProp>(Suffixed(nameId, nameSuffix), s.*member,
                                                  Suffixed(descriptionId, nameSuffix), data);
            },
            NumberCheck(rule), [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::DoubleOf(i); }};
}

CScalarField Int(std::uint32_t data, int nameId, int descriptionId, std::int32_t CSimulation::*member,
                 CNumberRule rule, const std::string& nameSuffix)
{
    return {data,
            [=](const CSimulation& s) {
                return std::make_unique<CGUIProp>(Suffixed(nameId, nameSuffix), s.*member,
                                                  Suffixed(descriptionId, nameSuffix), data);
            },
            NumberCheck(rule), [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::IntOf(i); }};
}

CScalarField Bool(std::uint32_t data, int nameId, int descriptionId, bool CSimulation::*member)
{
    return {data, [=](const CSimulation& s) { return simpages::Item(nameId, descriptionId, s.*member, data); },
            NoCheck, [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::BoolOf(i); }};
}

CScalarField Choice(std::uint32_t data, int nameId, int descriptionId, std::int32_t CSimulation::*member,
                    std::vector<int> optionIds)
{
    return {data,
            [=](const CSimulation& s) {
                auto item = std::make_unique<CGUIProp>(PageText(nameId), CGUIProp::Value(std::string()),
                                                       PageText(descriptionId), data);
                for (int id : optionIds) item->AddOption(PageText(id), false);
                item->AllowEdit(false);
                const int index = s.*member;
                item->SelectOption(index >= 0 && index < item->GetOptionCount() ? index : 0);
                return item;
            },
            NoCheck, [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::ChoiceOf(i); }};
}

CScalarField Text(std::uint32_t data, int nameId, int descriptionId, std::string CSimulation::*member)
{
    return {data,
            [=](const CSimulation& s) {
                return simpages::Item(nameId, descriptionId, CGUIProp::Value(s.*member), data);
            },
            BracketCheck, [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::TextOf(i); }};
}

CScalarField File(std::uint32_t data, int nameId, int descriptionId, std::string CSimulation::*member,
                  const kyt::FileDialogRequest& request)
{
    return {data,
            [=](const CSimulation& s) {
                kyt::FileDialogRequest r = request;
                r.fileName = s.*member;
                return std::make_unique<CGUIProp>(PageText(nameId), r, PageText(descriptionId), data);
            },
            BracketCheck, [member](CSimulation& s, const CGUIProp& i) { s.*member = simpages::TextOf(i); }};
}

CScalarField Coordinate(std::uint32_t data, int nameId, int descriptionId, double (CSimulation::*member)[3],
                        int index, int subGroup)
{
    return {data,
            [=](const CSimulation& s) { return simpages::Item(nameId, descriptionId, (s.*member)[index], data); },
            NoCheck, [member, index](CSimulation& s, const CGUIProp& i) { (s.*member)[index] = simpages::DoubleOf(i); },
            subGroup};
}

} // namespace scalarfields

CScalarSimPage::CScalarSimPage(int templateId, int captionId, std::vector<CScalarField> fields)
    : CSimPPgX(templateId, captionId), m_fields(std::move(fields))
{
}

void CScalarSimPage::BuildGrid()
{
    if (!Simulation()) return;
    auto page = std::make_unique<CGUIProp>(Caption(), 0);
    CGUIProp* sub = nullptr;
    int subId = 0;
    for (const CScalarField& f : m_fields) {
        if (f.subGroup == 0) {
            page->AddSubItem(f.make(*Simulation()));
            continue;
        }
        if (f.subGroup != subId) {
            auto group = std::make_unique<CGUIProp>(PageText(f.subGroup), 0);
            sub = group.get();
            subId = f.subGroup;
            page->AddSubItem(std::move(group));
        }
        sub->AddSubItem(f.make(*Simulation()));
    }
    m_Grid.AddProperty(std::move(page));
}

bool CScalarSimPage::ValidateGrid()
{
    for (const CScalarField& f : m_fields) {
        CGUIProp* item = m_Grid.FindItemByData(f.data);
        if (!item) continue;
        if (const int text = f.refuse(*item)) return ReportInvalidValue(PageText(text), item);
        for (const auto& [tag, keyword] : m_readerKeywords)
            if (tag == f.data && !CheckReaderRange(item, keyword)) return false;
    }
    return true;
}

bool CScalarSimPage::ApplyGrid()
{
    if (!Simulation()) return true;
    for (const CScalarField& f : m_fields)
        if (const CGUIProp* item = m_Grid.FindItemByData(f.data)) f.store(*Simulation(), *item);
    return true;
}

void CScalarSimPage::SetReaderKeywords(std::initializer_list<std::pair<std::uint32_t, std::string_view>> keywords)
{
    m_readerKeywords.assign(keywords.begin(), keywords.end());
}
