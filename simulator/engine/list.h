// The simulator's singly linked list with a cursor.
//
// Ownership is deliberately shallow: copying a list copies its header only, so
// the copy and the source share their nodes (each with its own cursor), and
// destroying a list frees nothing. Only the removing operations (Delete,
// DeleteAt, DeleteLast, DeleteAll and Sort, which replaces every node) free
// nodes. Records that hold lists rely on this when they are copied by value.
//
// Positions are counted from 1. Nodes come from a per-type pool, so adding
// and removing elements in a cascade does not go to the system allocator.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "error.h"
#include "vector.h"

template <class T> class List;

template <class T> class LinkObject {
public:
    LinkObject() = default;
    explicit LinkObject(const T& data) : Data(data) {}

    LinkObject* Next = nullptr;
    T Data{};
};

// Per-type node pool, one for each thread, so threads that follow ions
// allocate without locks. Chunks are kept until the process ends (a thread's
// chunks outlive it), so nodes that a list never gives back (a global list
// destroyed at exit) are still reachable, and a node may be freed on another
// thread than the one that made it.
template <class T> class NodePool {
public:
    using Node = LinkObject<T>;

    // A node holding a copy of `data` (copied in place: no default element
    // first). A copy that throws gives the slot back.
    static Node* Allocate(const T& data)
    {
        Pool& p = Instance();
        if (!p.Free) p.Grow();
        Slot* s = p.Free;
        p.Free = s->NextFree;
        Node* node;
        try {
            node = new (static_cast<void*>(s)) Node(data);
        } catch (...) {
            s->NextFree = p.Free;
            p.Free = s;
            throw;
        }
        ++p.Live;
        return node;
    }

    // Destroys a node and puts its slot on the pool's free list.
    static void Recycle(auto& p, Node* node) // p: the pool (declared below)
    {
        node->~Node();
#ifndef NDEBUG
        // A destroyed node is filled with 0xCC, so any use after removal is
        // conspicuous (debug and sanitizer builds; it costs the optimised
        // build a store per byte on every step).
        std::memset(static_cast<void*>(node), 0xCC, sizeof(Node));
#endif
        Slot* s = reinterpret_cast<Slot*>(node);
        s->NextFree = p.Free;
        p.Free = s;
    }

    static void Release(Node* node)
    {
        Pool& p = Instance();
        Recycle(p, node);
        --p.Live;
    }

    // Releases `first` and the nodes that follow it.
    __attribute__((noinline)) static void ReleaseChain(Node* first)
    {
        Pool& p = Instance();
        long released = 0;
        for (Node* node = first; node; ++released) {
            Node* next = node->Next;
            Recycle(p, node);
            node = next;
        }
        p.Live -= released;
    }

    // Number of nodes of this element type that the calling thread holds
    // (allocated less freed).
    static long LiveNodes() { return Instance().Live; }

private:
    union Slot {
        Slot* NextFree;
        alignas(Node) unsigned char Bytes[sizeof(Node)];
    };
    struct Pool {
        std::vector<std::unique_ptr<Slot[]>> Chunks;
        Slot* Free = nullptr;
        long Live = 0;
        size_t NextChunk = 16;

        void Grow()
        {
            auto chunk = std::make_unique<Slot[]>(NextChunk);
            for (size_t i = 0; i < NextChunk; ++i) chunk[i].NextFree = (i + 1 < NextChunk) ? &chunk[i + 1] : Free;
            Free = &chunk[0];
            Chunks.push_back(std::move(chunk));
            if (NextChunk < 4096) NextChunk *= 2;
        }
    };
    // A thread takes a pool when it first allocates and hands it back when it
    // ends; pools are never destroyed, so a node stays valid whichever thread
    // frees it, and global lists may free theirs during exit.
    struct Spares {
        std::mutex Lock;
        std::vector<Pool*> Free;
    };
    static Spares& SparePools()
    {
        static Spares* spares = new Spares; // kept for the whole process
        return *spares;
    }
    struct Holder {
        Pool* Held;
        Holder()
        {
            Spares& s = SparePools();
            std::lock_guard<std::mutex> hold(s.Lock);
            if (s.Free.empty()) {
                Held = new Pool;
            } else {
                Held = s.Free.back();
                s.Free.pop_back();
            }
        }
        ~Holder()
        {
            Spares& s = SparePools();
            std::lock_guard<std::mutex> hold(s.Lock);
            s.Free.push_back(Held);
        }
    };
    static Pool& Instance()
    {
        thread_local Pool* pool = nullptr;
        if (!pool) {
            thread_local Holder holder;
            pool = holder.Held;
        }
        return *pool;
    }
};

template <class T> class List {
public:
    using Node = LinkObject<T>;
    using DistanceFn = double (*)(T&, Vector&);

    List() = default;
    List(const List&) = default;
    List& operator=(const List&) = default;

    // Frees nothing: the header is overwritten so a stale use stands out.
    ~List() { std::memset(static_cast<void*>(this), 0xCC, sizeof(*this)); }

    int NumberOfElements() const { return Count; }

    Node* PointerToFirstData()
    {
        SIM_REQUIRE(Begin != nullptr, "Begin!=0L");
        Current = Begin->Next;
        return Begin;
    }

    Node* PointerToNextData()
    {
        Node* node = Current;
        if (Current) Current = Current->Next;
        return node;
    }

    // Node n (the first for n <= 1, null on an empty list); the cursor is left
    // on it so that PointerToNextData returns node n itself.
    Node* Search(int n)
    {
        Node* node = Begin;
        for (int i = 1; i < n && node; ++i) node = node->Next;
        Current = node;
        return node;
    }

    int Add(const T& element)
    {
        Node* node = NewNode("List::Add", element);
        if (Count == 0) Begin = node;
        else End->Next = node;
        End = node;
        return ++Count;
    }

    int InsertAt(int n, const T& element)
    {
        if (n < 1 || n > Count + 1) return -1;
        if (n == Count + 1 && Count > 0) {
            Node* node = NewNode("List::InsertAt", element);
            End->Next = node;
            End = node;
            return ++Count;
        }
        Node* node = NewNode("List::InsertAt", element);
        if (n == 1) {
            node->Next = Begin;
            Begin = node;
            if (Count == 0) End = node;
        } else {
            Node* prev = Search(n - 1);
            node->Next = prev->Next;
            prev->Next = node;
        }
        return ++Count;
    }

    int DeleteAt(int n)
    {
        if (n < 1 || n > Count) return -1;
        Node* prev = nullptr;
        Node* node = Begin;
        for (int i = 1; i < n; ++i) {
            prev = node;
            node = node->Next;
        }
        Unlink(prev, node);
        return Count;
    }

    int DeleteLast()
    {
        if (Count == 0) return -1;
        return DeleteAt(Count);
    }

    int Delete(Node* target)
    {
        SIM_REQUIRE(target != nullptr, "Temp != 0L");
        Node* prev = nullptr;
        Node* node = Begin;
        while (node && node != target) {
            prev = node;
            node = node->Next;
        }
        // A node that is not in this list is left alone.
        if (node) Unlink(prev, node);
        return Count;
    }

    // Removes every node after `node`, which must be in this list; returns the
    // number of elements left.
    int DeleteAfter(Node* node)
    {
        SIM_REQUIRE(node != nullptr, "node!=0L");
        if (Node* first = node->Next) {
            int removed = 0;
            for (Node* n = first; n; n = n->Next) ++removed;
            node->Next = nullptr;
            NodePool<T>::ReleaseChain(first);
            Count -= removed;
            End = node;
            Current = nullptr;
        }
        return Count;
    }

    // Emptying an empty list, as most steps do, costs no call.
    int DeleteAll()
    {
        if (Begin) NodePool<T>::ReleaseChain(Begin);
        Count = 0;
        Begin = End = Current = nullptr;
        return 0;
    }

    // Replaces the contents by copies of the source's elements, walking the
    // by-value source with its own cursor.
    int Set(List source)
    {
        SIM_REQUIRE(source.Begin != nullptr, "Begin!=0L");
        if (source.Begin == Begin) return Count; // a copy of this very list: nothing to do
        DeleteAll();
        int copied = 0;
        for (Node* node = source.PointerToFirstData(); node; node = source.PointerToNextData()) {
            Add(node->Data);
            ++copied;
        }
        return copied;
    }

    T Nearest(DistanceFn distance, Vector reference)
    {
        SIM_REQUIRE(Begin != nullptr, "Begin!=0L");
        Node* best = Begin;
        double smallest = 1e10;
        for (Node* node = PointerToFirstData(); node; node = PointerToNextData()) {
            const double d = distance(node->Data, reference);
            if (d < smallest) {
                smallest = d;
                best = node;
            }
        }
        return best->Data;
    }

    // Selection sort by distance from `reference`: order 1 ascending, -1 the
    // exact reverse. Every node is replaced.
    int Sort(DistanceFn distance, Vector reference, int order)
    {
        SIM_REQUIRE(order == 1 || order == -1, "Order==1 || Order ==-1");
        SIM_REQUIRE(distance != nullptr, "fMatch != 0L");
        if (Count == 0) return 0;
        List sorted;
        while (Count > 0) {
            double smallest = 1e30;
            Node* chosen = nullptr;
            Node* chosenPrev = nullptr;
            Node* prev = nullptr;
            for (Node* node = Begin; node; prev = node, node = node->Next) {
                const double d = distance(node->Data, reference);
                if (d < smallest) {
                    smallest = d;
                    chosen = node;
                    chosenPrev = prev;
                }
            }
            if (!chosen) { // every remaining distance is 1e30 or more: keep list order
                chosen = Begin;
                chosenPrev = nullptr;
            }
            if (order == 1) sorted.Add(chosen->Data);
            else sorted.InsertAt(1, chosen->Data);
            Unlink(chosenPrev, chosen);
        }
        Count = sorted.Count;
        Begin = sorted.Begin;
        End = sorted.End;
        Current = nullptr;
        return Count;
    }

    int Count = 0;
    Node* Begin = nullptr;
    Node* End = nullptr;
    Node* Current = nullptr;

private:
    static Node* NewNode(const char* where, const T& element)
    {
        try {
            return NodePool<T>::Allocate(element);
        } catch (const std::bad_alloc&) {
            SimFail(EXIT_NO_MEMORY, where, "Allocate error");
        }
    }

    void Unlink(Node* prev, Node* node)
    {
        if (prev) prev->Next = node->Next;
        else Begin = node->Next;
        if (node == End) End = prev;
        NodePool<T>::Release(node);
        --Count;
        if (Count == 0) Begin = End = nullptr;
    }
};
