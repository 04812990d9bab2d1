// Callbacks from an emitting object to the objects that listen to it: one
// ListenerList per signal, one ListenerNode per registration of a listener's
// member function.
//
// The signal's signature is the template argument, int(...) for signals with
// an answer and void(...) for signals without one; a node of that signature
// forwards the arguments to any owner's member function of the same signature.
// Nodes are created by the listener with new; a list deletes a node only in
// RemoveOwner or Remove (and releases nodes still linked when it is
// destroyed, which keeps a forgotten registration from leaking).
//
// A list holds no lock: listeners register before the emitter starts its work
// and remove their nodes after it has ended.
#pragma once

#include <memory>
#include <type_traits>

namespace korvit {

template <class Signature> class ListenerNode;

template <class R, class... Args> class ListenerNode<R(Args...)>
{
public:
    template <class Owner>
    ListenerNode(Owner* owner, R (Owner::*callback)(Args...))
        : Next(nullptr), m_owner(owner), m_binding(std::make_unique<Bound<Owner>>(owner, callback))
    {
    }
    ListenerNode(const ListenerNode&) = delete;
    ListenerNode& operator=(const ListenerNode&) = delete;

    // Calls the owner's callback with the arguments unchanged.
    R Invoke(Args... args) const { return m_binding->Call(args...); }

    bool IsBoundTo(const void* owner) const { return m_owner == owner; }

    template <class Owner> bool Matches(const Owner* owner, R (Owner::*callback)(Args...)) const
    {
        const auto* bound = dynamic_cast<const Bound<Owner>*>(m_binding.get());
        return bound && bound->owner == owner && bound->callback == callback;
    }

    ListenerNode* Next; // the node asked after this one

private:
    struct Binding
    {
        virtual ~Binding() = default;
        virtual R Call(Args... args) const = 0;
    };
    template <class Owner> struct Bound final : Binding
    {
        Bound(Owner* o, R (Owner::*cb)(Args...)) : owner(o), callback(cb) {}
        R Call(Args... args) const override { return (owner->*callback)(args...); }
        Owner* owner;
        R (Owner::*callback)(Args...);
    };

    const void* m_owner;
    std::unique_ptr<Binding> m_binding;
};

template <class Signature> class ListenerList;

template <class R, class... Args> class ListenerList<R(Args...)>
{
    static_assert(std::is_void_v<R> || std::is_same_v<R, int>, "signals answer int or nothing");

public:
    using Node = ListenerNode<R(Args...)>;

    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;
    ~ListenerList()
    {
        while (Node* node = m_head) {
            m_head = node->Next;
            delete node;
        }
    }

    // Links the node at the head: the node added last is asked first.
    void Add(Node* node)
    {
        node->Next = m_head;
        m_head = node;
    }

    // Unlinks and deletes every node bound to owner; the others keep their order.
    void RemoveOwner(const void* owner)
    {
        for (Node** link = &m_head; *link;) {
            Node* node = *link;
            if (node->IsBoundTo(owner)) {
                *link = node->Next;
                delete node;
            } else {
                link = &node->Next;
            }
        }
    }

    // Unlinks and deletes the first node bound to this owner and callback:
    // 0 when one was removed, 1 when none matched.
    template <class Owner> int Remove(const Owner* owner, R (Owner::*callback)(Args...))
    {
        for (Node** link = &m_head; *link; link = &(*link)->Next) {
            Node* node = *link;
            if (node->Matches(owner, callback)) {
                *link = node->Next;
                delete node;
                return 0;
            }
        }
        return 1;
    }

    // Emits the signal from the head. With an answer: the first non-zero
    // answer ends the walk and is the signal's answer; 0 when nobody answers.
    // Without one: every node is invoked.
    R Emit(Args... args) const
    {
        if constexpr (std::is_void_v<R>) {
            for (const Node* node = m_head; node;) {
                const Node* next = node->Next;
                node->Invoke(args...);
                node = next;
            }
        } else {
            for (const Node* node = m_head; node;) {
                const Node* next = node->Next;
                if (const int answer = node->Invoke(args...)) return answer;
                node = next;
            }
            return 0;
        }
    }

    bool Empty() const { return m_head == nullptr; }
    const Node* Head() const { return m_head; }

private:
    Node* m_head = nullptr;
};

} // namespace korvit
