#include "proplist.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

#include "numbers.h"
#include "stringtable.h"

namespace {

constexpr int IDS_TRUE = 592;  // "Verdadero"
constexpr int IDS_FALSE = 593; // "Falso"
constexpr const char* kDefaultFormat = "%lg";

std::uint64_t NextSerial()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Numbers typed into the grid are read whole, in the C locale: "1,5" under a
// Spanish interface must not silently become 1, and a trailing word is a
// typing error rather than something to skip.
std::optional<double> ReadNumber(const std::string& text)
{
    const auto value = kyt::ParseDouble(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

void CollectByData(const CGUIProp& item, std::uint32_t data, std::vector<CGUIProp*>& out, size_t limit)
{
    for (int i = 0; i < item.GetSubItemsCount() && out.size() < limit; ++i) {
        CGUIProp* sub = item.GetSubItem(i);
        if (sub->GetData() == data) out.push_back(sub);
        if (out.size() < limit) CollectByData(*sub, data, out, limit);
    }
}

} // namespace

// ---- CGUIProp ----

CGUIProp::CGUIProp(std::string groupName, std::uint32_t data)
    : m_group(true), m_name(std::move(groupName)), m_data(data), m_serial(NextSerial())
{
}

CGUIProp::CGUIProp(std::string name, Value value, std::string description, std::uint32_t data,
                   std::string editMask, std::string editTemplate, std::string validChars)
    : m_name(std::move(name)), m_description(std::move(description)), m_data(data), m_serial(NextSerial()),
      m_value(std::move(value)), m_scanFormat(kDefaultFormat), m_printFormat(kDefaultFormat),
      m_editMask(std::move(editMask)), m_editTemplate(std::move(editTemplate)), m_validChars(std::move(validChars))
{
    if (std::holds_alternative<bool>(m_value)) {
        // A boolean is chosen between the two texts of the interface language.
        AddOption(kyt::LoadString(IDS_TRUE), false);
        AddOption(kyt::LoadString(IDS_FALSE), false);
        m_selectedOption = std::get<bool>(m_value) ? 0 : 1;
        m_allowEdit = false;
    }
}

CGUIProp::CGUIProp(std::string name, const kyt::FileDialogRequest& request, std::string description,
                   std::uint32_t data)
    : CGUIProp(std::move(name), Value(request.fileName), std::move(description), data)
{
    m_file = request;
    m_flags |= FlagButton;
}

CGUIProp::~CGUIProp() = default;

void CGUIProp::SetName(std::string name)
{
    if (name == m_name) return;
    m_name = std::move(name);
    ItemChanged();
}

CGUIProp* CGUIProp::GetSubItem(int index) const
{
    if (index < 0 || index >= GetSubItemsCount()) return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

int CGUIProp::GetDepth() const
{
    int depth = 0;
    for (const CGUIProp* p = m_parent; p; p = p->m_parent) ++depth;
    return depth;
}

bool CGUIProp::AddSubItem(std::unique_ptr<CGUIProp> item)
{
    if (!item) return false;
    item->m_parent = this;
    item->Adopt(m_list);
    m_items.push_back(std::move(item));
    // A value item that gains sub-items shows them as a group does.
    return true;
}

bool CGUIProp::AddSubItemNotify(std::unique_ptr<CGUIProp> item)
{
    CGUIProp* added = item.get();
    if (!AddSubItem(std::move(item))) return false;
    if (m_list) m_list->UpdateProperty(added);
    return true;
}

bool CGUIProp::Remove()
{
    CGUIPropList* list = m_list;
    if (list) {
        list->ClearSelectionQuietly();
        list->Forget(this);
    }
    std::unique_ptr<CGUIProp> self;
    if (m_parent) {
        auto& siblings = m_parent->m_items;
        const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& p) { return p.get() == this; });
        if (it != siblings.end()) {
            self = std::move(*it);
            siblings.erase(it);
        }
    } else if (list) {
        self = list->DetachTopLevel(this);
    }
    if (list) list->NotifyLayoutChanged();
    // self (if found) deletes this item when it goes out of scope.
    return true;
}

void CGUIProp::Expand(bool expand)
{
    if (m_expanded == expand) return;
    m_expanded = expand;
    if (m_list) m_list->NotifyLayoutChanged();
}

CGUIProp* CGUIProp::FindSubItemByData(std::uint32_t data) const
{
    return FindNthSubItemByData(0, data);
}

CGUIProp* CGUIProp::FindNthSubItemByData(int n, std::uint32_t data) const
{
    if (n < 0) return nullptr;
    std::vector<CGUIProp*> found;
    CollectByData(*this, data, found, static_cast<size_t>(n) + 1);
    return found.size() == static_cast<size_t>(n) + 1 ? found.back() : nullptr;
}

CGUIProp* CGUIProp::FindAncestorByData(std::uint32_t data)
{
    for (CGUIProp* p = this; p; p = p->m_parent)
        if (p->m_data == data && p->m_group) return p;
    return nullptr;
}

void CGUIProp::SetValue(Value value)
{
    m_value = std::move(value);
    m_invalid = false;
    if (std::holds_alternative<bool>(m_value)) m_selectedOption = std::get<bool>(m_value) ? 0 : 1;
    ItemChanged();
}

std::string CGUIProp::BoolText(bool value) const
{
    const std::string option = GetOption(value ? 0 : 1);
    return option.empty() ? kyt::LoadString(value ? IDS_TRUE : IDS_FALSE) : option;
}

std::string CGUIProp::FormatValue() const
{
    return std::visit(
        [this](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return {};
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, double>) return kyt::FormatC(m_printFormat.c_str(), v);
            else if constexpr (std::is_same_v<T, std::int32_t>) return kyt::FormatInt(v);
            else if constexpr (std::is_same_v<T, float>) return kyt::FormatC("%g", static_cast<double>(v));
            else return BoolText(v);
        },
        m_value);
}

bool CGUIProp::UpdateValueFromText(const std::string& text)
{
    const std::string before = FormatValue();
    bool taken = true;
    if (std::holds_alternative<double>(m_value)) {
        if (const auto v = ReadNumber(text)) m_value = *v;
        else taken = false;
    } else if (std::holds_alternative<std::int32_t>(m_value)) {
        const auto v = kyt::ParseInt(text);
        if (v && *v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max())
            m_value = static_cast<std::int32_t>(*v);
        else taken = false;
    } else if (std::holds_alternative<float>(m_value)) {
        const auto v = ReadNumber(text);
        if (v && std::fabs(*v) <= std::numeric_limits<float>::max()) m_value = static_cast<float>(*v);
        else taken = false;
    } else if (std::holds_alternative<bool>(m_value)) {
        const int index = [&] {
            for (int i = 0; i < GetOptionCount(); ++i)
                if (m_options[static_cast<size_t>(i)] == text) return i;
            return -1;
        }();
        if (index == 0 || index == 1) {
            m_value = index == 0;
            m_selectedOption = index;
        } else {
            taken = false;
        }
    } else {
        m_value = text;
    }
    m_invalid = !taken;
    ItemChanged();
    if (taken && FormatValue() != before) NotifyChanged();
    return taken;
}

bool CGUIProp::AddOption(const std::string& text, bool refuseDuplicates)
{
    if (refuseDuplicates && std::find(m_options.begin(), m_options.end(), text) != m_options.end()) return false;
    m_options.push_back(text);
    m_flags |= FlagList;
    return true;
}

void CGUIProp::RemoveAllOptions()
{
    m_options.clear();
    m_flags &= ~static_cast<unsigned>(FlagList);
}

std::string CGUIProp::GetOption(int index) const
{
    if (index < 0 || index >= GetOptionCount()) return {};
    return m_options[static_cast<size_t>(index)];
}

void CGUIProp::SelectOption(int index)
{
    if (index < 0 || index >= GetOptionCount()) return;
    if (std::holds_alternative<bool>(m_value)) m_value = index == 0;
    else m_value = m_options[static_cast<size_t>(index)];
    m_selectedOption = index;
    m_invalid = false;
    ItemChanged();
}

int CGUIProp::GetSelectedOption(bool byText) const
{
    if (!byText) return m_selectedOption;
    if (m_selectedOption >= 0 && m_selectedOption < GetOptionCount()) return m_selectedOption;
    const std::string text = FormatValue();
    const auto it = std::find(m_options.begin(), m_options.end(), text);
    return static_cast<int>(it - m_options.begin());
}

void CGUIProp::Enable(bool enable)
{
    if (m_enabled == enable) return;
    m_enabled = enable;
    ItemChanged();
}

bool CGUIProp::OnDblClick()
{
    if (m_group || !m_enabled) return false;
    if (GetOptionCount() < 2) {
        if (!HasButton()) return false;
        return OnClickButton();
    }
    // The option shown now: the remembered one when it is in the list, else
    // the one whose text the item shows.
    int current = m_selectedOption;
    if (current < 0 || current >= GetOptionCount()) {
        const std::string text = m_list && m_list->GetEditedItem() == this ? m_list->GetEditText() : FormatValue();
        const auto it = std::find(m_options.begin(), m_options.end(), text);
        if (it == m_options.end()) return false;
        current = static_cast<int>(it - m_options.begin());
    }
    const int next = (current + 1) % GetOptionCount();
    const std::string before = FormatValue();
    SelectOption(next);
    if (m_list && m_list->GetEditedItem() == this) m_list->SetEditText(FormatValue());
    if (FormatValue() != before) NotifyChanged();
    if (m_list) m_list->NotifyOptionSelected(this, GetSelectedOption(true));
    return true;
}

bool CGUIProp::OnClickButton()
{
    if (!m_file || !m_enabled) return false;
    kyt::FileDialogRequest request = *m_file;
    request.fileName = FormatValue();
    const auto chosen = kyt::UIService().FileDialog(request);
    if (!chosen || *chosen == FormatValue()) return false;
    m_value = *chosen;
    m_invalid = false;
    if (m_list && m_list->GetEditedItem() == this) m_list->SetEditText(*chosen);
    ItemChanged();
    NotifyChanged();
    return true;
}

void CGUIProp::Adopt(CGUIPropList* list)
{
    m_list = list;
    for (auto& item : m_items) item->Adopt(list);
}

void CGUIProp::ItemChanged()
{
    if (m_list) m_list->NotifyItemChanged(this);
}

void CGUIProp::NotifyChanged()
{
    if (m_list) m_list->NotifyPropertyChanged(this);
}

// ---- CGUIPropList ----

CGUIPropList::CGUIPropList() = default;

CGUIPropList::~CGUIPropList()
{
    m_view = nullptr;
    m_notify = nullptr;
    m_selected = m_editing = nullptr;
    m_items.clear();
}

CGUIProp* CGUIPropList::AddProperty(std::unique_ptr<CGUIProp> item)
{
    if (!item) return nullptr;
    CGUIProp* raw = item.get();
    raw->m_parent = nullptr;
    raw->Adopt(this);
    m_items.push_back(std::move(item));
    NotifyLayoutChanged();
    return raw;
}

CGUIProp* CGUIPropList::GetProperty(int index) const
{
    if (index < 0 || index >= GetPropertyCount()) return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

void CGUIPropList::RemoveAll()
{
    ClearSelectionQuietly();
    m_items.clear();
    NotifyLayoutChanged();
}

CGUIProp* CGUIPropList::FindItemByData(std::uint32_t data, bool searchSub) const
{
    for (const auto& item : m_items)
        if (item->GetData() == data) return item.get();
    if (!searchSub) return nullptr;
    for (const auto& item : m_items)
        if (CGUIProp* found = item->FindSubItemByData(data)) return found;
    return nullptr;
}

bool CGUIPropList::Contains(const CGUIProp* item, std::uint64_t serial) const
{
    if (!item) return false;
    std::vector<const CGUIProp*> stack;
    for (const auto& top : m_items) stack.push_back(top.get());
    while (!stack.empty()) {
        const CGUIProp* p = stack.back();
        stack.pop_back();
        if (p == item) return p->Serial() == serial;
        for (int i = 0; i < p->GetSubItemsCount(); ++i) stack.push_back(p->GetSubItem(i));
    }
    return false;
}

void CGUIPropList::UpdateProperty(CGUIProp* item)
{
    if (!item) return;
    item->Adopt(this);
    NotifyLayoutChanged();
    NotifyItemChanged(item);
}

int CGUIPropList::RenumberGroups(std::uint32_t data, const std::string& baseName, int depthLimit, CGUIProp* start)
{
    std::deque<CGUIProp*> queue;
    if (start) queue.push_back(start);
    else
        for (const auto& item : m_items) queue.push_back(item.get());
    int count = 0;
    while (!queue.empty()) {
        CGUIProp* item = queue.front();
        queue.pop_front();
        if (item->GetData() == data) {
            ++count;
            if (!baseName.empty()) item->SetName(baseName + " " + std::to_string(count));
        }
        if (depthLimit == -1 || item->GetDepth() < depthLimit)
            for (int i = 0; i < item->GetSubItemsCount(); ++i) queue.push_back(item->GetSubItem(i));
    }
    return count;
}

std::vector<CGUIProp*> CGUIPropList::VisibleItems() const
{
    std::vector<CGUIProp*> out;
    std::vector<CGUIProp*> stack;
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
        CGUIProp* p = stack.back();
        stack.pop_back();
        out.push_back(p);
        if (p->IsExpanded())
            for (int i = p->GetSubItemsCount(); i-- > 0;) stack.push_back(p->GetSubItem(i));
    }
    return out;
}

void CGUIPropList::SetCurSel(CGUIProp* item)
{
    if (item == m_selected) return;
    // A refused text keeps its item selected for the user to mend.
    if (m_editing && !EndEditItem(true)) return;
    CGUIProp* old = m_selected;
    m_selected = item;
    if (old) NotifyItemChanged(old);
    if (item) NotifyItemChanged(item);
    if (m_notify) m_notify->OnPropSelChanged(item, old);
}

bool CGUIPropList::SelectNext()
{
    const auto items = VisibleItems();
    if (items.empty()) return false;
    const auto it = std::find(items.begin(), items.end(), m_selected);
    if (it == items.end()) {
        SetCurSel(items.front());
        return true;
    }
    if (it + 1 == items.end()) return false;
    SetCurSel(*(it + 1));
    return true;
}

bool CGUIPropList::SelectPrevious()
{
    const auto items = VisibleItems();
    const auto it = std::find(items.begin(), items.end(), m_selected);
    if (it == items.end() || it == items.begin()) return false;
    SetCurSel(*(it - 1));
    return true;
}

void CGUIPropList::SetReadOnly(bool readOnly)
{
    if (readOnly && m_editing) EndEditItem(false);
    m_readOnly = readOnly;
    NotifyLayoutChanged();
}

bool CGUIPropList::CanEdit(const CGUIProp* item) const
{
    return item && !m_readOnly && !item->IsGroup() && item->IsEnabled() && item->IsAllowEdit();
}

bool CGUIPropList::EditItem(CGUIProp* item)
{
    if (!CanEdit(item)) return false;
    if (m_editing == item) return true;
    if (m_editing && !EndEditItem(true)) return false;
    if (m_selected != item) SetCurSel(item);
    m_editing = item;
    m_editText = item->FormatValue();
    m_toldRefusal.reset();
    if (m_view) m_view->OnEditChanged();
    return true;
}

bool CGUIPropList::SetEditText(const std::string& text)
{
    if (!m_editing) return false;
    const std::string& valid = m_editing->GetValidChars();
    if (!valid.empty() && text.find_first_not_of(valid) != std::string::npos) return false;
    m_editText = text;
    return true;
}

bool CGUIPropList::EndEditItem(bool keep, bool tell)
{
    if (!m_editing) return true;
    CGUIProp* item = m_editing;
    const std::string text = m_editText;
    if (keep && !item->UpdateValueFromText(text)) {
        // The edit stays, with the text as typed; the owner says why once
        // for each text (leaving the cell again says nothing new).
        const bool told = m_toldRefusal == text;
        m_toldRefusal = text;
        if (tell && !told && m_notify) m_notify->OnPropValueRefused(item);
        return false;
    }
    // Given up (Escape): a refused text never reached the value, so the
    // item shows and holds its last valid value again.
    if (!keep && item->m_invalid) {
        item->m_invalid = false;
        item->ItemChanged();
    }
    m_editing = nullptr;
    m_editText.clear();
    m_toldRefusal.reset();
    if (m_view) m_view->OnEditChanged();
    return true;
}

bool CGUIPropList::OnEnterKey()
{
    if (!m_editing) return false;
    // Enter asks again: a refused text is said again.
    m_toldRefusal.reset();
    if (!EndEditItem(true)) return true;
    // Enter moves on to the next item, as the Down key does.
    SelectNext();
    return true;
}

bool CGUIPropList::DblClickItem(CGUIProp* item)
{
    if (!item || m_readOnly) return false;
    if (item->IsGroup()) {
        ToggleExpand(item);
        return true;
    }
    return item->OnDblClick();
}

bool CGUIPropList::ClickButton(CGUIProp* item)
{
    if (!item || m_readOnly || !item->IsEnabled()) return false;
    return item->OnClickButton();
}

void CGUIPropList::OnComboSelected(int index)
{
    CGUIProp* item = m_selected;
    if (!item || m_readOnly || index < 0 || index >= item->GetOptionCount()) return;
    // The list's own handling first: the chosen text becomes the value.
    if (m_editing == item) {
        m_editing = nullptr;
        m_editText.clear();
        if (m_view) m_view->OnEditChanged();
    }
    const std::string before = item->FormatValue();
    item->SelectOption(index);
    if (item->FormatValue() != before) NotifyPropertyChanged(item);
    NotifyOptionSelected(item, index);
}

void CGUIPropList::ContextMenu()
{
    if (m_notify) m_notify->OnPropContextMenu(m_selected);
}

void CGUIPropList::ToggleExpand(CGUIProp* group)
{
    if (!group || group->GetSubItemsCount() == 0) return;
    if (m_editing && !EndEditItem(true)) return;
    group->Expand(!group->IsExpanded());
    // A selection hidden in a collapsed group moves up to the group.
    if (!group->IsExpanded())
        for (CGUIProp* p = m_selected ? m_selected->GetParent() : nullptr; p; p = p->GetParent())
            if (p == group) {
                SetCurSel(group);
                break;
            }
}

void CGUIPropList::NotifyOptionSelected(CGUIProp* item, int option)
{
    if (m_notify) m_notify->OnPropOptionSelected(item, option);
}

void CGUIPropList::NotifyPropertyChanged(CGUIProp* item)
{
    if (m_notify) m_notify->OnPropertyChanged(item);
}

void CGUIPropList::NotifyItemChanged(CGUIProp* item)
{
    if (m_view) m_view->OnItemChanged(item);
}

void CGUIPropList::NotifyLayoutChanged()
{
    if (m_view) m_view->OnLayoutChanged();
}

void CGUIPropList::ClearSelectionQuietly()
{
    if (m_editing) {
        m_editing = nullptr;
        m_editText.clear();
        if (m_view) m_view->OnEditChanged();
    }
    m_selected = nullptr;
}

void CGUIPropList::Forget(const CGUIProp* item)
{
    auto inside = [item](const CGUIProp* p) {
        for (; p; p = p->GetParent())
            if (p == item) return true;
        return false;
    };
    if (inside(m_editing)) {
        m_editing = nullptr;
        m_editText.clear();
        if (m_view) m_view->OnEditChanged();
    }
    if (inside(m_selected)) m_selected = nullptr;
}

std::unique_ptr<CGUIProp> CGUIPropList::DetachTopLevel(CGUIProp* item)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p.get() == item; });
    if (it == m_items.end()) return nullptr;
    std::unique_ptr<CGUIProp> out = std::move(*it);
    m_items.erase(it);
    return out;
}
