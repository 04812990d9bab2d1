// The property grid's model: a tree of named items (groups and values) with
// a selection, an in-place edit and the notifications the grid's owner gets.
//
// `CGUIProp` is one item. A value item holds a double, a 32-bit integer, a
// float, a boolean or a text; numbers are shown through the item's print
// format and read back through its scan format, always in the C locale
// (a Spanish interface still writes "1.5"). An item with two or more options
// is chosen from its list; double-clicking steps to the next option. A file
// item carries a button that asks the UI service for a file.
//
// `CGUIPropList` owns the top-level items and drives the editing: the view
// (CGUIPropListView) turns mouse and keys into its calls and redraws when it
// is told. The owner of the grid receives four notifications through
// IPropListNotify; the grid delivers them while it is still handling the
// click or key, so an owner that must act after the grid has finished (the
// simulation pages) queues them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "uiservice.h"

class CGUIPropList;

class CGUIProp
{
public:
    // Flags: the value is chosen from the option list; the item has a button.
    enum : unsigned { FlagList = 1, FlagButton = 2 };
    using Value = std::variant<std::monostate, std::string, double, std::int32_t, float, bool>;

    // A group item (no value) named name, tagged with data.
    CGUIProp(std::string groupName, std::uint32_t data);
    // A value item. A boolean gets the options "Verdadero"/"Falso" (in the
    // interface language) and is chosen from them. The edit mask, template
    // and valid characters are kept for the in-place edit: with valid
    // characters, the edit takes no other character.
    CGUIProp(std::string name, Value value, std::string description = {}, std::uint32_t data = 0,
             std::string editMask = {}, std::string editTemplate = {}, std::string validChars = {});
    // A file item: its text is a path, its button runs the file dialog
    // described by request (the current text becomes the dialog's file name).
    CGUIProp(std::string name, const kyt::FileDialogRequest& request, std::string description = {},
             std::uint32_t data = 0);
    virtual ~CGUIProp();
    CGUIProp(const CGUIProp&) = delete;
    CGUIProp& operator=(const CGUIProp&) = delete;

    // ---- Identity and tree ----
    bool IsGroup() const { return m_group; }
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name);
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(std::string description) { m_description = std::move(description); }
    std::uint32_t GetData() const { return m_data; }
    void SetData(std::uint32_t data) { m_data = data; }
    // A number no other item of this process ever had: a queued notice that
    // names an item checks with it that the item is still the same.
    std::uint64_t Serial() const { return m_serial; }

    CGUIProp* GetParent() const { return m_parent; }
    CGUIPropList* GetOwnerList() const { return m_list; }
    int GetSubItemsCount() const { return static_cast<int>(m_items.size()); }
    CGUIProp* GetSubItem(int index) const;
    // Depth in the tree: 0 for a top-level item.
    int GetDepth() const;
    // Appends a sub-item (the item takes it over); false for a null item.
    bool AddSubItem(std::unique_ptr<CGUIProp> item);
    // As AddSubItem; when this item already belongs to a list, the list
    // adopts the new sub-item and lays itself out again.
    bool AddSubItemNotify(std::unique_ptr<CGUIProp> item);
    // Takes this item out of its parent (or out of the list's top level),
    // clears the list's selection without notice, and deletes the item.
    // Nothing may use the item afterwards. True.
    bool Remove();

    bool IsExpanded() const { return m_expanded; }
    void Expand(bool expand = true);

    // ---- Searches ----
    // The first item below this one (depth first, parents before their
    // sub-items) whose data equals data, or null.
    CGUIProp* FindSubItemByData(std::uint32_t data) const;
    // The n-th such item (counting from 0), or null.
    CGUIProp* FindNthSubItemByData(int n, std::uint32_t data) const;
    // This item or the nearest enclosing group whose data equals data and
    // that is a group; null when there is none.
    CGUIProp* FindAncestorByData(std::uint32_t data);

    // ---- Value ----
    const Value& GetValue() const { return m_value; }
    // Replaces the value (and clears the invalid mark); the view redraws.
    void SetValue(Value value);
    // The value as the grid shows it: numbers through the print format.
    std::string FormatValue() const;
    // Takes text typed in the in-place edit into the value. Numbers are read
    // with the scan format in the C locale; a text that is not wholly a
    // number (or out of the type's range, or not finite) keeps the old value
    // and marks the item invalid. True when the value was taken. When the
    // shown text changed, the list is told that the property changed.
    bool UpdateValueFromText(const std::string& text);
    // Set when the last text typed into the item was refused.
    bool IsValueInvalid() const { return m_invalid; }

    // Numbers of this item are shown with the print format and read with the
    // scan format ("%lg" both unless changed).
    const std::string& GetScanFormat() const { return m_scanFormat; }
    const std::string& GetPrintFormat() const { return m_printFormat; }
    void SetScanFormat(std::string format) { m_scanFormat = std::move(format); }
    void SetPrintFormat(std::string format) { m_printFormat = std::move(format); }

    // ---- Options ----
    // Appends text to the option list (false, and no change, when
    // refuseDuplicates and the text is there already); the value is then
    // chosen from the list.
    bool AddOption(const std::string& text, bool refuseDuplicates = true);
    void RemoveAllOptions();
    int GetOptionCount() const { return static_cast<int>(m_options.size()); }
    // The option's text, or empty when index is outside the list.
    std::string GetOption(int index) const;
    // Inside the list: the value becomes that option (a boolean becomes true
    // for option 0) and the selected option becomes index. Outside: nothing.
    void SelectOption(int index);
    // byText false: the selected option as stored. byText true: the stored
    // index when it lies inside the list, else the position of the value's
    // text in the list, or the number of options when it is not there.
    int GetSelectedOption(bool byText = false) const;

    // ---- Behaviour ----
    unsigned GetFlags() const { return m_flags; }
    bool HasButton() const { return (m_flags & FlagButton) != 0; }
    bool IsFileItem() const { return m_file.has_value(); }
    const std::optional<kyt::FileDialogRequest>& FileRequest() const { return m_file; }
    // Whether the value text can be typed into (option items that do not
    // allow editing are chosen from their list only).
    bool IsAllowEdit() const { return m_allowEdit; }
    void AllowEdit(bool allow = true) { m_allowEdit = allow; }
    bool IsEnabled() const { return m_enabled; }
    void Enable(bool enable = true);
    const std::string& GetValidChars() const { return m_validChars; }
    const std::string& GetEditMask() const { return m_editMask; }
    const std::string& GetEditTemplate() const { return m_editTemplate; }

    // Double click on the value: with two or more options, steps to the next
    // one (after the last comes the first) and notifies the option chosen;
    // with fewer and a button, presses the button. False when nothing happened.
    virtual bool OnDblClick();
    // The button: a file item runs its file dialog through the UI service and
    // takes the chosen path. False when nothing changed.
    virtual bool OnClickButton();

private:
    friend class CGUIPropList;
    void Adopt(CGUIPropList* list);
    std::string BoolText(bool value) const;
    void ItemChanged();
    void NotifyChanged();

    bool m_group = false;
    std::string m_name;
    std::string m_description;
    std::uint32_t m_data = 0;
    std::uint64_t m_serial;
    Value m_value;
    std::vector<std::string> m_options;
    int m_selectedOption = 0;
    unsigned m_flags = 0;
    bool m_allowEdit = true;
    bool m_enabled = true;
    bool m_expanded = true;
    bool m_invalid = false;
    std::string m_scanFormat;
    std::string m_printFormat;
    std::string m_editMask, m_editTemplate, m_validChars;
    std::optional<kyt::FileDialogRequest> m_file;

    CGUIProp* m_parent = nullptr;
    CGUIPropList* m_list = nullptr;
    std::vector<std::unique_ptr<CGUIProp>> m_items;
};

// What the owner of a grid hears. The grid calls these while it is handling
// the event that caused them.
class IPropListNotify
{
public:
    virtual ~IPropListNotify() = default;
    // An option was chosen for item (double click or the drop-down list).
    virtual void OnPropOptionSelected(CGUIProp* item, int option) = 0;
    // The selection moved (either may be null).
    virtual void OnPropSelChanged(CGUIProp* newItem, CGUIProp* oldItem) = 0;
    // A context menu was asked for over the grid (item: the selection or null).
    virtual void OnPropContextMenu(CGUIProp* item) = 0;
    // An item's value was changed by the user.
    virtual void OnPropertyChanged(CGUIProp* item) = 0;
    // The text typed into item was refused; the edit stays open with it.
    virtual void OnPropValueRefused(CGUIProp* /*item*/) {}
};

// What the grid's view hears: redraw one item, or lay everything out again.
class IPropListView
{
public:
    virtual ~IPropListView() = default;
    virtual void OnItemChanged(CGUIProp* item) = 0;
    virtual void OnLayoutChanged() = 0;
    // The in-place edit began or ended.
    virtual void OnEditChanged() = 0;
};

class CGUIPropList
{
public:
    CGUIPropList();
    ~CGUIPropList();
    CGUIPropList(const CGUIPropList&) = delete;
    CGUIPropList& operator=(const CGUIPropList&) = delete;

    void SetNotify(IPropListNotify* notify) { m_notify = notify; }
    void SetView(IPropListView* view) { m_view = view; }

    // ---- Items ----
    // Appends a top-level item (the list takes it over); returns it.
    CGUIProp* AddProperty(std::unique_ptr<CGUIProp> item);
    int GetPropertyCount() const { return static_cast<int>(m_items.size()); }
    CGUIProp* GetProperty(int index) const;
    void RemoveAll();
    // The first top-level item with that data (and, when searchSub, the
    // first among their sub-items as well), or null.
    CGUIProp* FindItemByData(std::uint32_t data, bool searchSub = true) const;
    // Whether item is in this list now and is the same item that had serial.
    bool Contains(const CGUIProp* item, std::uint64_t serial) const;
    // Makes item (and its sub-items) belong to this list again and lays out.
    void UpdateProperty(CGUIProp* item);
    // Renames, breadth first from start (or from all top-level items), the
    // items whose data equals data to "baseName n" (counting from 1, when a
    // base name is given); sub-items are visited while their depth is below
    // depthLimit (-1: no limit). Returns how many items matched.
    int RenumberGroups(std::uint32_t data, const std::string& baseName, int depthLimit = -1,
                       CGUIProp* start = nullptr);

    // Items in display order: top-level items, and the sub-items of expanded groups.
    std::vector<CGUIProp*> VisibleItems() const;

    // ---- Selection ----
    CGUIProp* GetCurSel() const { return m_selected; }
    // Selects item (null clears); the owner hears of a change.
    void SetCurSel(CGUIProp* item);
    // Selects the visible item after (before) the selection; false at the end.
    bool SelectNext();
    bool SelectPrevious();

    // ---- In-place editing ----
    // Whether nothing in the grid may change (a read-only sheet).
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // Whether item's text can be typed into now.
    bool CanEdit(const CGUIProp* item) const;
    // Starts editing the selected item with its value text; false when it
    // cannot be edited.
    bool EditItem(CGUIProp* item);
    CGUIProp* GetEditedItem() const { return m_editing; }
    const std::string& GetEditText() const { return m_editText; }
    // Valid characters are enforced here: a text with others is refused (false).
    bool SetEditText(const std::string& text);
    // Ends editing: keep takes the text into the value (see
    // CGUIProp::UpdateValueFromText). True when no edit was running or the
    // text was taken. A refused text keeps the edit open with that text for
    // the user to mend, and the owner hears of it (tell) unless the same
    // text was refused already (a caller that does not tell says it
    // itself); the selection then stays on the item.
    bool EndEditItem(bool keep = true, bool tell = true);
    // Enter while editing: the edit ends keeping the text, and the selection
    // moves to the next item; a refused text is told again and the edit
    // stays. Without an edit, nothing (false).
    bool OnEnterKey();

    // ---- User actions the view forwards ----
    // Double click on the value of the selected item.
    bool DblClickItem(CGUIProp* item);
    // The item's button: option items open their list (the view does that),
    // file items their dialog.
    bool ClickButton(CGUIProp* item);
    // The drop-down list of the selected item confirmed option index.
    void OnComboSelected(int index);
    // A context menu was asked for.
    void ContextMenu();
    // Expands or collapses a group.
    void ToggleExpand(CGUIProp* group);

    // ---- Used by the items ----
    void NotifyOptionSelected(CGUIProp* item, int option);
    void NotifyPropertyChanged(CGUIProp* item);
    void NotifyItemChanged(CGUIProp* item);
    void NotifyLayoutChanged();
    // Clears the selection (and any edit) without telling the owner.
    void ClearSelectionQuietly();
    // Forgets an item about to be deleted (selection, edit).
    void Forget(const CGUIProp* item);
    // Takes a top-level item out of the list and hands it back.
    std::unique_ptr<CGUIProp> DetachTopLevel(CGUIProp* item);

private:
    std::vector<std::unique_ptr<CGUIProp>> m_items;
    CGUIProp* m_selected = nullptr;
    CGUIProp* m_editing = nullptr;
    std::string m_editText;
    std::optional<std::string> m_toldRefusal; // the refused text the owner heard of
    bool m_readOnly = false;
    IPropListNotify* m_notify = nullptr;
    IPropListView* m_view = nullptr;
};
