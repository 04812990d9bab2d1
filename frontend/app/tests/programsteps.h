// What a user does in the main window, for the program tests of this folder:
// a menu item clicked, an open document found, a result's item in the
// simulations tree, the simulation sheet's cells and buttons.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>

#include "mainframe.h"
#include "programtest.h"
#include "registration.h"
#include "simpageitems.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simtreebuilder.h"
#include "simtreectrl.h"
#include "simulation.h"

// A program test of the program as built, with every unit registered, the
// stored materials in the materials list and new simulations numbered from 1.
class RegisteredProgramTest : public BuildProgramTest
{
protected:
    void SetUp() override
    {
        BuildProgramTest::SetUp();
        if (HasFatalFailure()) return;
        CSimulation::ResetNameCounter();
        m_docs.materialList.AddBuiltIns();
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }
};

// The menu item of command id, as the user clicks it; false when the menu
// bar has no enabled item for it.
inline bool ClickMenu(CMainFrame& frame, int id)
{
    frame.UpdateCommandUI();
    for (QAction* action : frame.menuBar()->findChildren<QAction*>())
        if (action->data().toInt() == id && !action->menu()) {
            if (!action->isEnabled()) return false;
            action->trigger();
            return true;
        }
    return false;
}

inline const CMainFrame::Document* FindDocument(const CMainFrame& frame, DocKind kind, const std::string& titlePart)
{
    for (const auto& doc : frame.OpenDocuments())
        if (doc->kind == kind && doc->title.find(titlePart) != std::string::npos) return doc.get();
    return nullptr;
}

// What a text view shows (its output so far, for a run's output view).
inline std::string ViewText(const CMainFrame::Document* doc)
{
    if (!doc || !doc->window) return {};
    auto* edit = doc->window->findChild<QPlainTextEdit*>();
    return edit ? edit->toPlainText().toStdString() : std::string();
}

// The simulations tree's item of a result, or of its command with code.
inline QTreeWidgetItem* ResultItem(CSimTreeCtrl& tree, const CSimulation* sim, const std::string& name, int code)
{
    QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(tree.FindSimulationRoot(sim), kCodeFiles);
    for (int i = 0; files && i < files->childCount(); ++i)
        if (files->child(i)->text(0).toStdString() == name)
            return code == kCodeNone ? files->child(i) : CSimTreeCtrl::FindItemByCode(files->child(i), code);
    return nullptr;
}

// The cell of a sheet page's grid that edits the member with this data.
inline CGUIProp* Item(CSimPSht& sheet, int page, std::uint32_t data)
{
    const auto items = simpages::ItemsByData(sheet.GetPage(page)->Grid(), data);
    return items.empty() ? nullptr : items.front();
}

// "Añadir Elemento" on the atoms page; the element dialog opens once this
// turn of the event loop has ended.
inline void ClickAddElement(CSimPSht& sheet)
{
    for (QPushButton* b : sheet.GetPage(CSimPSht::kElementsPage)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Añadir Elemento")) QTimer::singleShot(0, b, &QPushButton::click);
}

// On "Implantes": boron (added on the atoms page) as the projectile, with
// this many ions at this energy in eV.
inline void ImplantBoron(CSimPSht& sheet, std::int32_t ions, double energy)
{
    CSimulation* sim = sheet.Simulation();
    int boron = 0;
    for (size_t i = 0; i < sim->m_Elements.size(); ++i)
        if (sim->m_Elements[i]->m_Symbol == "B") boron = static_cast<int>(i) + 1;
    EXPECT_GT(boron, 0) << "boron was not added on the atoms page";
    const int page = CSimPSht::kImplantsPage;
    if (CGUIProp* p = Item(sheet, page, CSimPPg4::kProjectile)) p->SelectOption(boron);
    if (CGUIProp* p = Item(sheet, page, CSimPPg4::kIons)) p->SetValue(ions);
    if (CGUIProp* p = Item(sheet, page, CSimPPg4::kEnergy)) p->SetValue(energy);
}

// A parameter of the user's own as typed into the "Nuevos Parametros" dialog.
struct UserParameter
{
    QString name, description;
    int type = 1; // the type list's row: BOOL, INT, FLOAT, STRING
    QString defaultValue, minimum, maximum;
};

// "Añadir Parámetro" on the "Nuevos Parametros" page; its dialog opens once
// this turn of the event loop has ended.
inline void ClickAddParameter(CSimPSht& sheet, const QString& text = QStringLiteral("Añadir Parámetro"))
{
    for (QPushButton* b : sheet.GetPage(CSimPSht::kPageCount - 1)->findChildren<QPushButton*>())
        if (b->text() == text) QTimer::singleShot(0, b, &QPushButton::click);
}

// Types the parameter into the open dialog, type first (a type puts its own
// start values in), then presses OK.
inline void EnterParameter(QDialog& dialog, const UserParameter& p)
{
    const auto edit = [&](const char* name) { return dialog.findChild<QLineEdit*>(name); };
    auto* type = dialog.findChild<QComboBox*>("type");
    if (!type || !edit("name") || !edit("description") || !edit("default") || !edit("minimum") || !edit("maximum")) {
        ADD_FAILURE() << "the parameter dialog lacks one of its fields";
        dialog.reject();
        return;
    }
    type->setCurrentIndex(p.type);
    edit("name")->setText(p.name);
    edit("description")->setText(p.description);
    edit("default")->setText(p.defaultValue);
    edit("minimum")->setText(p.minimum);
    edit("maximum")->setText(p.maximum);
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) buttons->button(QDialogButtonBox::Ok)->click();
}

