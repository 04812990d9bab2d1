// The base of the ten pages of the simulation sheet: a page that holds a
// property grid over the simulation it edits.
//
// A page's window, and with it its grid, is built the first time the page is
// shown (Create: lay out the grid, then BuildGrid fills it from the
// simulation); a page never shown is neither built, validated nor applied.
// The sheet applies in two steps: every built page validates (ValidateGrid,
// which reports the first refused value through ReportInvalidValue), and
// only when all accept does each store its values (ApplyGrid). So a refusal
// on any page leaves the simulation as it was.
//
// The grid's notifications reach the page queued, after the grid has
// finished handling the click or key that caused them; one that names an
// item removed meanwhile is dropped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "proplist.h"
#include "uiservice.h"

class CGUIPropListView;
class CSimPSht;
class CSimulation;
class QAbstractButton;
class QHBoxLayout;
class QPushButton;

class CSimPPgX : public QWidget
{
    Q_OBJECT
public:
    // templateId: the page's dialog number; captionId: its tab's text.
    CSimPPgX(int templateId, int captionId);
    ~CSimPPgX() override;

    int TemplateId() const { return m_templateId; }
    int CaptionId() const { return m_captionId; }
    std::string Caption() const;

    // Set by the sheet before the page is built; the page never owns it.
    void SetSimulation(CSimulation* simulation) { m_pSimulation = simulation; }
    CSimulation* Simulation() const { return m_pSimulation; }
    void SetSheet(CSimPSht* sheet) { m_pSheet = sheet; }
    CSimPSht* Sheet() const { return m_pSheet; }

    // Whether the page's window (and grid) exists.
    bool IsCreated() const { return m_created; }
    // Builds the page once: lays out the grid, then BuildGrid. True.
    bool Create();

    // Fills the grid from the simulation. Nothing in the base.
    virtual void BuildGrid() {}
    // Checks the grid's values; reports the first refused one through
    // ReportInvalidValue and answers false. Nothing is stored.
    virtual bool ValidateGrid() { return true; }
    // Stores the grid's values into the simulation. Called only after every
    // built page validated; answers false only when storing failed.
    virtual bool ApplyGrid() = 0;
    // A text typed into a number item that the item refused: reported (the
    // field and the rule) through ReportInvalidValue, false. The sheet asks
    // every built page before its ValidateGrid.
    bool CheckTypedValues();

    // A page never opened keeps the simulation's own values for its share,
    // but that share may still need checking and completing before the
    // simulation is stored (a target cell names its element by symbol until
    // the element is in the simulation). ValidateUnbuilt reports a refusal as
    // ValidateGrid does; CompleteUnbuilt runs once every page has accepted.
    virtual bool ValidateUnbuilt() { return true; }
    virtual void CompleteUnbuilt() {}
    // This page alone: end the grid's edit keeping the text, validate, store.
    // The page's own commands use it for changes that must reach the
    // simulation at once. False when refused (reported) or read-only.
    bool OnApply();
    // Ends the grid's in-place edit, keeping the typed text.
    void EndEditing();

    // Activates this page in the sheet, selects the item (when given) and
    // shows the text in a message box with icon; answers false.
    bool ReportInvalidValue(const std::string& text, CGUIProp* item,
                            kyt::MsgIcon icon = kyt::MsgIcon::Information);
    // The item's number checked against the range the simulator's reader
    // takes for keyword: outside it, reported as ReportInvalidValue does
    // (naming the item and the range) and false; true otherwise, and for an
    // item that is missing or holds no number.
    bool CheckReaderRange(CGUIProp* item, std::string_view keyword);

    // The sheet forwards the element page's announcements: an element was
    // appended (position -1) or the element at a 1-based position removed;
    // and whether the element at a position may be removed (false after the
    // page reported the reference, or without a message when not built).
    virtual void OnElementsChanged(int position) { (void)position; }
    virtual bool CanRemoveElement(int position)
    {
        (void)position;
        return true;
    }

    // A read-only page changes nothing: its grid takes no edits and its
    // commands are disabled.
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_readOnly; }

    // Modified pages enable the sheet's Apply.
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified = true);

    CGUIPropList& Grid() { return m_Grid; }
    CGUIPropListView* GridView() const { return m_pGridView; }

signals:
    void ModifiedChanged(bool modified);

protected:
    // A command button of the page, in the row under the grid; it is
    // disabled while the page is read-only, and its click runs OnPageCommand.
    QPushButton* AddCommandButton(int commandId, const std::string& text);
    // A command of the page (button or context menu). Read-only pages never get one.
    virtual void OnPageCommand(int commandId) { (void)commandId; }
    // Runs a command unless the page is read-only.
    void RunCommand(int commandId);

    // The grid's notifications, queued.
    virtual void OnPropOptionSelected(CGUIProp* item, int option)
    {
        (void)item;
        (void)option;
    }
    virtual void OnPropSelChanged(CGUIProp* newItem, CGUIProp* oldItem)
    {
        (void)newItem;
        (void)oldItem;
    }
    virtual void OnPropContextMenu(CGUIProp* item) { (void)item; }
    // A value changed: marks the page modified.
    virtual void OnPropertyChanged(CGUIProp* item);
    // A typed text was refused: said at once, the edit keeping the text.
    void OnPropValueRefused(CGUIProp* item);

    // The area the grid covers (the page's host control).
    QWidget* Host() const { return m_pHost; }

    void resizeEvent(QResizeEvent* event) override;

    CGUIPropList m_Grid;

private:
    class Notify;
    void LayoutGrid();

    int m_templateId;
    int m_captionId;
    CSimulation* m_pSimulation = nullptr;
    CSimPSht* m_pSheet = nullptr;
    QWidget* m_pHost = nullptr;
    CGUIPropListView* m_pGridView = nullptr;
    QHBoxLayout* m_pButtons = nullptr;
    std::vector<QAbstractButton*> m_commands;
    std::unique_ptr<Notify> m_notify;
    bool m_created = false;
    bool m_readOnly = false;
    bool m_modified = false;
};
