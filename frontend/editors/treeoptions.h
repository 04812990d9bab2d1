// An option tree: check-box options (whose dependants follow them), radio
// groups and digits-only edit options, in a tree widget. Every change the
// user makes is reported once to the change handler (the holder marks
// itself modified): a toggle after its dependants were set, a radio choice,
// and each text change of a numeric edit (code 0x300).
#pragma once

#include <functional>
#include <string>

#include <QTreeWidget>

class CTreeOptionsCtrlEx : public QTreeWidget
{
public:
    static constexpr int kEditChange = 0x300;
    // (the option's item, 0 or kEditChange)
    using ChangeHandler = std::function<void(QTreeWidgetItem* item, int code)>;

    explicit CTreeOptionsCtrlEx(QWidget* parent = nullptr);
    void SetChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }

    QTreeWidgetItem* AddGroup(const QString& text, QTreeWidgetItem* parent = nullptr);
    QTreeWidgetItem* AddCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked);
    QTreeWidgetItem* AddRadioGroup(const QString& text, QTreeWidgetItem* parent = nullptr);
    // Adding a chosen radio option chooses it (and reports it, as every choice is).
    QTreeWidgetItem* AddRadioButton(const QString& text, QTreeWidgetItem* group, bool chosen);
    QTreeWidgetItem* AddEditBox(const QString& text, QTreeWidgetItem* parent, const QString& value);

    // The user's toggle of a check box: sets it and its dependants, then reports once.
    void SetCheckBox(QTreeWidgetItem* item, bool checked);
    bool GetCheckBox(const QTreeWidgetItem* item) const;
    // Makes item the chosen option of its group; reports the choice first.
    void SetRadioButton(QTreeWidgetItem* item);
    // The chosen option's index in the group, -1 none; choosing by index does not report.
    int GetRadioButton(const QTreeWidgetItem* group) const;
    void SetRadioButton(QTreeWidgetItem* group, int index);
    QString GetEditText(const QTreeWidgetItem* item) const;
    void SetEditText(QTreeWidgetItem* item, const QString& text);
    // Opens the in-place editor of an edit option / ends any in-place edit.
    QWidget* BeginEdit(QTreeWidgetItem* item);
    void EndEdit();

    // What an item is (its delegate draws a radio option as a radio button).
    enum Kind { Group = 1, Check, RadioGroup, Radio, Edit };

private:
    static int KindOf(const QTreeWidgetItem* item);
    void Notify(QTreeWidgetItem* item, int code);
    void SetChecked(QTreeWidgetItem* item, bool checked);

    ChangeHandler m_onChange;
    bool m_setting = false;
};
