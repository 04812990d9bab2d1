/*
 * Carries application messages to one target on the thread that owns the bus. Post always queues
 * the message as a custom event, which event() later hands to the target. Send calls the target at
 * once on the owning thread; from any other thread it falls back to Post and returns 0.
 * SendAndWait blocks the caller until the owning thread has delivered the message, then returns
 * the target's answer.
 */
#include "qtmessagebus.h"

#include <QCoreApplication>
#include <QThread>

QEvent::Type CAppMessageEvent::EventType()
{
    // Registered once on first use, so every message event shares one type that event() can
    // recognise.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CQtMessageBus::CQtMessageBus(CAppMessageTarget* target, QObject* parent) : QObject(parent), m_target(target)
{
}

bool CQtMessageBus::OnOwnThread() const
{
    return QThread::currentThread() == thread();
}

std::int64_t CQtMessageBus::Deliver(const CAppMessage& message)
{
    // With no target the message is dropped and the answer is 0.
    return m_target ? m_target->OnAppMessage(message) : 0;
}

void CQtMessageBus::Post(CAppMessage message)
{
    // The objects it names are alive now; by delivery they may be gone.
    message.StampSerials();
    QCoreApplication::postEvent(this, new CAppMessageEvent(std::move(message)));
}

std::int64_t CQtMessageBus::Send(CAppMessage message)
{
    if (OnOwnThread()) return Deliver(message);
    Post(std::move(message));
    // Off the owning thread the target's answer is lost, so the caller always gets 0.
    return 0;
}

std::int64_t CQtMessageBus::SendAndWait(CAppMessage message)
{
    message.StampSerials();
    if (OnOwnThread()) return Deliver(message);
    std::int64_t answer = 0;
    // Blocks this worker until the interface thread has handled the message.
    QMetaObject::invokeMethod(
        this, [this, &message, &answer] { answer = Deliver(message); }, Qt::BlockingQueuedConnection);
    return answer;
}

bool CQtMessageBus::event(QEvent* e)
{
    if (e->type() == CAppMessageEvent::EventType()) {
        Deliver(static_cast<CAppMessageEvent*>(e)->Message());
        return true;
    }
    return QObject::event(e);
}
