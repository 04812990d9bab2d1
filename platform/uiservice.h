// The user-interface service: message boxes, file dialogs and modal dialogs.
//
// Code below the shell never opens a window itself: it asks the current UI
// service. The program installs the Qt implementation at start-up; tests
// install CRecordingUIService, which answers from a script and records every
// request, so nothing blocks. Workers may call the service from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgResult { Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

struct FileDialogRequest {
    bool open = true;                // open dialog (else save dialog)
    std::string initialFolder;       // folder the dialog starts in ("" for the current one)
    std::string fileName;            // initial file name (may carry a folder)
    std::string defaultExtension;    // without the dot, appended to a typed name that has none
    std::string filter;              // "Text|*.ext|All Files (*.*)|*.*||" form
    bool mustExist = false;          // open: the chosen file must exist
    bool confirmOverwrite = false;   // save: ask before replacing an existing file
};

// A modal dialog as the service sees it: a name tests can match, and the
// dialog object the Qt implementation shows (it casts to its own types).
class IModalDialog {
public:
    virtual ~IModalDialog() = default;
    virtual std::string_view DialogName() const = 0;
};

class IUIService {
public:
    virtual ~IUIService() = default;
    // Shows text with the caption (empty: the application's name); returns the button pressed.
    virtual MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // The chosen path, or nullopt when the user cancels.
    virtual std::optional<std::string> FileDialog(const FileDialogRequest& request) = 0;
    // Runs the dialog modally; returns MsgResult::Ok or MsgResult::Cancel.
    virtual MsgResult DoModal(IModalDialog& dialog) = 0;
};

// The current service. Until one is installed: a headless service that
// writes messages to the error stream, answers Ok/Yes, and cancels dialogs.
IUIService& UIService();

// Installs service (nullptr: back to the headless one); returns the previous.
IUIService* SetUIService(IUIService* service);

// Installs a service for one scope (a test, a tool) and restores the previous one.
class ScopedUIService {
public:
    explicit ScopedUIService(IUIService& service) : m_previous(SetUIService(&service)) {}
    ~ScopedUIService() { SetUIService(m_previous); }
    ScopedUIService(const ScopedUIService&) = delete;
    ScopedUIService& operator=(const ScopedUIService&) = delete;

private:
    IUIService* m_previous;
};

// Shorthands through the current service.
MsgResult ShowMessage(std::string_view text, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);
// String-table entry id with each "%s" replaced by the next argument.
MsgResult ShowMessageId(int id, MsgIcon icon, std::initializer_list<std::string_view> args = {},
                        MsgButtons buttons = MsgButtons::Ok);

// A recording fake for tests: every request is kept; message boxes answer
// from a queue (default: Ok, or Yes for yes/no boxes), file dialogs from a
// queue (default: cancel), modal dialogs through a handler (default: Cancel).
class CRecordingUIService : public IUIService {
public:
    enum class Kind { Message, FileDialog, Modal };
    struct Call {
        Kind kind;
        std::string text;              // message text, or the dialog's name
        std::string caption;
        MsgIcon icon = MsgIcon::None;
        MsgButtons buttons = MsgButtons::Ok;
        FileDialogRequest file;        // for file dialogs
    };

    MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override;
    MsgResult DoModal(IModalDialog& dialog) override;

    void QueueAnswer(MsgResult answer);
    void QueueFile(std::optional<std::string> path);
    void SetModalHandler(std::function<MsgResult(IModalDialog&)> handler);

    std::vector<Call> Calls() const;
    std::vector<Call> Messages() const; // the message-box calls only
    void Clear();
    // Waits until at least n calls were made; false on time-out.
    bool WaitForCalls(size_t n, std::chrono::milliseconds timeout) const;

private:
    void Record(Call call);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::deque<MsgResult> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::function<MsgResult(IModalDialog&)> m_modal;
};

} // namespace kyt
