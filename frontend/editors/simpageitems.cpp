#include "simpageitems.h"

#include <variant>

#include "simpagetexts.h"
#include "simulation.h"

namespace simpages {

std::unique_ptr<CGUIProp> Item(int nameId, int descriptionId, CGUIProp::Value value, std::uint32_t data)
{
    return std::make_unique<CGUIProp>(PageText(nameId), std::move(value), PageText(descriptionId), data);
}

std::unique_ptr<CGUIProp> Choice(int nameId, int descriptionId, std::initializer_list<int> optionIds, int index,
                                 std::uint32_t data)
{
    auto item = std::make_unique<CGUIProp>(PageText(nameId), CGUIProp::Value(std::string()), PageText(descriptionId),
                                           data);
    for (int id : optionIds) item->AddOption(PageText(id), false);
    item->AllowEdit(false);
    item->SelectOption(index >= 0 && index < item->GetOptionCount() ? index : 0);
    return item;
}

std::unique_ptr<CGUIProp> Group(int nameId, std::uint32_t data)
{
    return std::make_unique<CGUIProp>(PageText(nameId), data);
}

double DoubleOf(const CGUIProp& item)
{
    const auto* v = std::get_if<double>(&item.GetValue());
    return v ? *v : 0.0;
}

std::int32_t IntOf(const CGUIProp& item)
{
    const auto* v = std::get_if<std::int32_t>(&item.GetValue());
    return v ? *v : 0;
}

bool BoolOf(const CGUIProp& item)
{
    const auto* v = std::get_if<bool>(&item.GetValue());
    return v && *v;
}

std::string TextOf(const CGUIProp& item)
{
    const auto* v = std::get_if<std::string>(&item.GetValue());
    return v ? *v : std::string();
}

int ChoiceOf(const CGUIProp& item)
{
    const int index = item.GetSelectedOption(true);
    return index >= 0 && index < item.GetOptionCount() ? index : 0;
}

namespace {

void Collect(const CGUIProp& item, std::uint32_t data, std::vector<CGUIProp*>& out)
{
    for (int i = 0; i < item.GetSubItemsCount(); ++i) {
        CGUIProp* sub = item.GetSubItem(i);
        if (sub->GetData() == data) out.push_back(sub);
        Collect(*sub, data, out);
    }
}

} // namespace

std::vector<CGUIProp*> ItemsByData(const CGUIPropList& grid, std::uint32_t data)
{
    std::vector<CGUIProp*> out;
    for (int i = 0; i < grid.GetPropertyCount(); ++i) {
        CGUIProp* item = grid.GetProperty(i);
        if (item->GetData() == data) out.push_back(item);
        Collect(*item, data, out);
    }
    return out;
}

std::vector<CGUIProp*> SubItemsByData(const CGUIProp& group, std::uint32_t data)
{
    std::vector<CGUIProp*> out;
    Collect(group, data, out);
    return out;
}

void FillElementOptions(CGUIProp& item, const CSimulation& simulation, int removedPosition)
{
    int index = item.GetOptionCount() > 0 ? ChoiceOf(item) : 0;
    item.RemoveAllOptions();
    item.AddOption(PageText(IDS_UNDEFINED), false);
    for (const auto& element : simulation.m_Elements) item.AddOption(element->m_Symbol, false);
    if (removedPosition != -1 && index > removedPosition) --index;
    if (index < 0 || index >= item.GetOptionCount()) index = 0;
    item.SelectOption(index);
}

std::unique_ptr<CGUIProp> ElementChoice(const std::string& name, int descriptionId, const CSimulation& simulation,
                                        int index, std::uint32_t data)
{
    auto item = std::make_unique<CGUIProp>(name, CGUIProp::Value(std::string()), PageText(descriptionId), data);
    item->AllowEdit(false);
    item->AddOption(PageText(IDS_UNDEFINED), false);
    item->SelectOption(0);
    // The stored index survives the rebuild of the list.
    FillElementOptions(*item, simulation, -1);
    if (index > 0 && index < item->GetOptionCount()) item->SelectOption(index);
    return item;
}

bool IsBracketText(std::string_view text)
{
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
    bool wordStart = true;
    for (char c : text) {
        if (wordStart && c == ']') return false;
        wordStart = c == ' ' || c == '\t' || c == '\v' || c == '\f';
    }
    return true;
}

} // namespace simpages
