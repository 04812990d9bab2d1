// The run set-up sheet and the data-source dialog in the program, and the
// run control that shows them.
#include <QApplication>

#include "appdocuments.h"
#include "guiapp.h"
#include "registration.h"
#include "runcontrol.h"
#include "runsetup.h"
#include "runsetupstrings.h"
#include "simulation.h"

void RegisterRunSetup(CFrontEndRegistry& registry)
{
    registry.AddStrings(RunSetupStrings());
    registry.AddDialogProvider("CSimInitPSht", [](kyt::IModalDialog& request, QWidget* parent) {
        auto& sheet = static_cast<CSimInitPShtRequest&>(request);
        if (!sheet.simulation || !sheet.simulation->m_Run) return kyt::MsgResult::Cancel;
        CSimInitPSht dialog(*sheet.simulation, &theApp.Documents().Versions(), nullptr,
                            parent ? parent : QApplication::activeWindow());
        return dialog.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
    registry.AddDialogProvider("CSimBatch", [](kyt::IModalDialog& request, QWidget* parent) {
        auto& batch = static_cast<CSimBatchRequest&>(request);
        CSimRun* run = batch.run ? batch.run : (batch.simulation ? batch.simulation->m_Run.get() : nullptr);
        if (!run) return kyt::MsgResult::Cancel;
        CSimBatch dialog(*run, nullptr, parent ? parent : QApplication::activeWindow());
        return dialog.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
    registry.SetRunControlMaker([](const FrameContext& context) {
        auto control = std::make_unique<CRunControl>(&context.bus);
        CAppDocuments* documents = &context.documents;
        control->SetRefreshTimeout([documents] { return documents->FramePreferences().StdRefreshTimeOut; });
        return control;
    });
}
