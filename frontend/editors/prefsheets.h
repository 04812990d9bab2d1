// The preference sheets: general options, the simulator versions and the
// advanced options tree ("Preferencias"), and the versions page alone.
// Pages copy the preferences in when built and write them back on OK;
// version edits act on the version list at once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <QDialog>

#include "stringtable.h"

class CAppMessageBus;
struct CFramePreferences;
class CTreeOptionsCtrlEx;
class CVersionList;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;

std::span<const kyt::StringEntry> PrefsSheetStrings();

class CPrefsPPg1 : public QWidget
{
public:
    CPrefsPPg1(CFramePreferences& prefs, CAppMessageBus* bus, QWidget* parent = nullptr);
    void OnApply();

    QComboBox* language;
    QCheckBox* loadWsp;
    QCheckBox* confirmExit;
    QCheckBox* initMaximized;
    QCheckBox* checkDupeAtoms;
    QCheckBox* multipleSimTree;
    QCheckBox* outlookTabs;

private:
    CFramePreferences& m_prefs;
    CAppMessageBus* m_bus;
};

class CPrefsPPg2 : public QWidget
{
public:
    CPrefsPPg2(CVersionList& versions, QWidget* parent = nullptr);

    void OnSelect();
    void OnAdd();
    void OnUpdate();
    void OnRemove();

    QListWidget* list;
    QLineEdit* name;
    QLineEdit* number;
    QLineEdit* architecture;
    QLineEdit* executable;
    QLineEdit* description;
    QLineEdit* script;
    QPushButton* add;
    QPushButton* update;
    QPushButton* remove;

private:
    // A version from the edits, or null (message 432) when a required one is empty.
    std::unique_ptr<class CVersion> FromEdits();
    void Browse(QLineEdit* edit, const char* filter);
    void ClearEdits();

    CVersionList& m_versions;
};

class CPrefsPPg3 : public QWidget
{
public:
    CPrefsPPg3(CFramePreferences& prefs, CAppMessageBus* bus, QWidget* parent = nullptr);
    void OnApply();
    bool Modified() const { return m_modified; }
    int Notifications() const { return m_notifications; }

    CTreeOptionsCtrlEx* tree;
    QTreeWidgetItem* autoScroll;
    QTreeWidgetItem* scrollGraph;
    QTreeWidgetItem* refresh;
    QTreeWidgetItem* previewLines;
    QTreeWidgetItem* autoSave;
    QTreeWidgetItem* lookGroup;
    QTreeWidgetItem* flags[5];

private:
    CFramePreferences& m_prefs;
    CAppMessageBus* m_bus;
    bool m_modified = false;
    int m_notifications = 0;
};

class CPrefsPSht : public QDialog
{
public:
    // All three pages, or the versions page alone.
    CPrefsPSht(bool versionsOnly, CFramePreferences& prefs, CVersionList& versions, CAppMessageBus* bus,
               QWidget* parent = nullptr);
    void accept() override;

    QTabWidget* tabs;
    CPrefsPPg1* page1 = nullptr;
    CPrefsPPg2* page2 = nullptr;
    CPrefsPPg3* page3 = nullptr;
    QDialogButtonBox* buttons;
};

// Bounds a typed refresh time-out (compared unsigned: a negative text gives the upper bound).
int BoundRefreshTimeOut(const std::string& text);
// Bounds a typed number of preview lines (signed).
int BoundPreviewLines(const std::string& text);
