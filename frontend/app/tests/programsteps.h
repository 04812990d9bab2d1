// What a user does in the main window, for the program tests of this folder:
// a menu item clicked, an open document found, a result's item in the
// simulations tree.
#pragma once

#include <string>

#include <QAction>
#include <QMenuBar>
#include <QTreeWidgetItem>

#include "mainframe.h"
#include "simtreebuilder.h"
#include "simtreectrl.h"
#include "simulation.h"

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

// The simulations tree's item of a result, or of its command with code.
inline QTreeWidgetItem* ResultItem(CSimTreeCtrl& tree, const CSimulation* sim, const std::string& name, int code)
{
    QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(tree.FindSimulationRoot(sim), kCodeFiles);
    for (int i = 0; files && i < files->childCount(); ++i)
        if (files->child(i)->text(0).toStdString() == name)
            return code == kCodeNone ? files->child(i) : CSimTreeCtrl::FindItemByCode(files->child(i), code);
    return nullptr;
}
