// The Qt form of the user-interface service: message boxes, file dialogs and
// modal dialogs shown on the interface thread. A worker thread that asks is
// blocked until the user answers; the interface thread never waits for a
// worker while such a request can be pending.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "uiservice.h"

class QDialog;
class QWidget;

// A dialog the service can run modally: the Qt dialogs of the front-end
// derive from this (besides QDialog) and hand out the dialog to run.
class CQtModalDialog : public kyt::IModalDialog
{
public:
    virtual QDialog& Dialog() = 0;
};

class CQtUIService : public kyt::IUIService
{
public:
    kyt::MsgResult MessageBox(std::string_view text, std::string_view caption, kyt::MsgIcon icon,
                              kyt::MsgButtons buttons) override;
    std::optional<std::string> FileDialog(const kyt::FileDialogRequest& request) override;
    // A request with a provider registered under its dialog name goes to that
    // provider; else a dialog of our own Qt dialogs runs itself; anything
    // else answers Cancel.
    kyt::MsgResult DoModal(kyt::IModalDialog& dialog) override;

    // Shows one request modally (parent: the active window, may be null).
    using Provider = std::function<kyt::MsgResult(kyt::IModalDialog& request, QWidget* parent)>;
    // Registers provider for dialogName, replacing one registered before.
    void SetProvider(std::string dialogName, Provider provider);
    bool HasProvider(std::string_view dialogName) const;

    // "Text (*.sim)|*.sim|All Files (*.*)|*.*||" in Qt's form, every pattern
    // also in upper case ("Text (*.sim *.SIM);;All Files (*.*)"): files
    // copied from other systems often carry upper-case extensions.
    static QString QtFilter(std::string_view filter);

private:
    // Filled at start-up, before any request; read on the interface thread.
    std::map<std::string, Provider, std::less<>> m_providers;
};
