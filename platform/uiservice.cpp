#include "uiservice.h"

#include <atomic>
#include <cstdio>

#include "stringtable.h"

namespace kyt {
namespace {

MsgResult DefaultAnswer(MsgButtons buttons)
{
    return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel ? MsgResult::Yes : MsgResult::Ok;
}

class CHeadlessUIService : public IUIService {
public:
    MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon, MsgButtons buttons) override
    {
        std::fprintf(stderr, "%.*s%s%.*s\n", static_cast<int>(caption.size()), caption.data(),
                     caption.empty() ? "" : ": ", static_cast<int>(text.size()), text.data());
        return DefaultAnswer(buttons);
    }
    std::optional<std::string> FileDialog(const FileDialogRequest&) override { return std::nullopt; }
    MsgResult DoModal(IModalDialog&) override { return MsgResult::Cancel; }
};

CHeadlessUIService g_headless;
std::atomic<IUIService*> g_service{nullptr};

} // namespace

IUIService& UIService()
{
    IUIService* s = g_service.load();
    return s ? *s : g_headless;
}

IUIService* SetUIService(IUIService* service)
{
    return g_service.exchange(service);
}

MsgResult ShowMessage(std::string_view text, MsgIcon icon, MsgButtons buttons)
{
    return UIService().MessageBox(text, {}, icon, buttons);
}

MsgResult ShowMessageId(int id, MsgIcon icon, std::initializer_list<std::string_view> args, MsgButtons buttons)
{
    return ShowMessage(FormatString(LoadString(id), args), icon, buttons);
}

MsgResult CRecordingUIService::MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                          MsgButtons buttons)
{
    MsgResult answer = DefaultAnswer(buttons);
    {
        std::lock_guard lock(m_mutex);
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        }
    }
    Record({Kind::Message, std::string(text), std::string(caption), icon, buttons, {}});
    return answer;
}

std::optional<std::string> CRecordingUIService::FileDialog(const FileDialogRequest& request)
{
    std::optional<std::string> answer;
    {
        std::lock_guard lock(m_mutex);
        if (!m_files.empty()) {
            answer = m_files.front();
            m_files.pop_front();
        }
    }
    Record({Kind::FileDialog, {}, {}, MsgIcon::None, MsgButtons::Ok, request});
    return answer;
}

MsgResult CRecordingUIService::DoModal(IModalDialog& dialog)
{
    std::function<MsgResult(IModalDialog&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_modal;
    }
    const MsgResult r = handler ? handler(dialog) : MsgResult::Cancel;
    Record({Kind::Modal, std::string(dialog.DialogName()), {}, MsgIcon::None, MsgButtons::Ok, {}});
    return r;
}

void CRecordingUIService::QueueAnswer(MsgResult answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void CRecordingUIService::QueueFile(std::optional<std::string> path)
{
    std::lock_guard lock(m_mutex);
    m_files.push_back(std::move(path));
}

void CRecordingUIService::SetModalHandler(std::function<MsgResult(IModalDialog&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_modal = std::move(handler);
}

std::vector<CRecordingUIService::Call> CRecordingUIService::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<CRecordingUIService::Call> CRecordingUIService::Messages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    for (const auto& c : m_calls)
        if (c.kind == Kind::Message) out.push_back(c);
    return out;
}

void CRecordingUIService::Clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_answers.clear();
    m_files.clear();
}

bool CRecordingUIService::WaitForCalls(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= n; });
}

void CRecordingUIService::Record(Call call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
}

} // namespace kyt
