/*
 * Tests ListenerList, which keeps nodes that each bind an owner object to a member function. Emit
 * calls the nodes newest first. For a signature with a result, it stops at the first non-zero
 * answer and returns 0 when every answer is zero or no node exists. Remove detaches a node
 * matching both owner and callback, and RemoveOwner detaches every node of an owner. Each test
 * adds nodes with new and removes them all before it ends.
 */
#include "listener_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvit;

namespace {

// Each call is appended to the shared calls vector as "name:arguments" so the tests can check
// order and arguments; answer is what Ask returns.
struct Listener
{
    int answer = 0;
    std::vector<std::string>* calls = nullptr;
    std::string name;

    int Ask(const char* prompt, int size)
    {
        calls->push_back(name + ":" + prompt + ":" + std::to_string(size));
        return answer;
    }
    // A second callback with Ask's signature, so nodes of the same owner can be told apart by
    // callback.
    int Other(const char*, int) { return 99; }
    void Hear(int position) { calls->push_back(name + ":" + std::to_string(position)); }
};

using AskList = ListenerList<int(const char*, int)>;
using HearList = ListenerList<void(int)>;

TEST(ListenerList, LastAddedIsAskedFirstAndFirstNonZeroWins)
{
    std::vector<std::string> calls;
    Listener early{7, &calls, "early"}, late{0, &calls, "late"};
    AskList list;
    EXPECT_EQ(list.Emit("p", 1), 0); // nobody listens
    list.Add(new AskList::Node(&early, &Listener::Ask));
    list.Add(new AskList::Node(&late, &Listener::Ask));

    EXPECT_EQ(list.Emit("pw", 50), 7);
    // late was added last, so it is asked first; its answer of 0 lets the walk go on to early,
    // whose 7 is returned.
    EXPECT_EQ(calls, (std::vector<std::string>{"late:pw:50", "early:pw:50"}));

    calls.clear();
    late.answer = 3; // a non-zero answer ends the walk
    EXPECT_EQ(list.Emit("pw", 50), 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"late:pw:50"}));
    list.RemoveOwner(&late);
    list.RemoveOwner(&early);
}

TEST(ListenerList, SignalsWithoutAnswerReachEveryNode)
{
    std::vector<std::string> calls;
    Listener a{0, &calls, "a"}, b{0, &calls, "b"};
    HearList list;
    list.Add(new HearList::Node(&a, &Listener::Hear));
    list.Add(new HearList::Node(&b, &Listener::Hear));
    list.Emit(4);
    EXPECT_EQ(calls, (std::vector<std::string>{"b:4", "a:4"}));
    list.RemoveOwner(&a);
    list.RemoveOwner(&b);
    EXPECT_TRUE(list.Empty());
}

TEST(ListenerList, RemoveOwnerKeepsTheOthersInOrder)
{
    std::vector<std::string> calls;
    Listener x{0, &calls, "x"}, y{0, &calls, "y"}, z{0, &calls, "z"};
    HearList list;
    // x is added twice, so it owns two nodes.
    for (Listener* l : {&x, &y, &x, &z})
        list.Add(new HearList::Node(l, &Listener::Hear));

    list.RemoveOwner(&calls); // an owner with no node changes nothing
    list.Emit(1);
    // Newest first: z, then the second x, y and the first x.
    EXPECT_EQ(calls, (std::vector<std::string>{"z:1", "x:1", "y:1", "x:1"}));

    calls.clear();
    list.RemoveOwner(&z); // the head: the next node becomes the head
    EXPECT_TRUE(list.Head()->IsBoundTo(&x));
    // Both x nodes go, leaving only y.
    list.RemoveOwner(&x);
    list.Emit(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"y:2"}));
    list.RemoveOwner(&y);
    EXPECT_TRUE(list.Empty());
}

TEST(ListenerList, RemoveMatchesOwnerAndCallback)
{
    std::vector<std::string> calls;
    Listener a{5, &calls, "a"};
    AskList list;
    list.Add(new AskList::Node(&a, &Listener::Ask));
    list.Add(new AskList::Node(&a, &Listener::Other));
    EXPECT_TRUE(list.Head()->Matches(&a, &Listener::Other));
    EXPECT_FALSE(list.Head()->Matches(&a, &Listener::Ask));

    // Remove returns 0 when it detached a node and 1 when nothing matched.
    EXPECT_EQ(list.Remove(&a, &Listener::Other), 0);
    EXPECT_EQ(list.Remove(&a, &Listener::Other), 1); // none left
    EXPECT_EQ(list.Emit("q", 2), 5);
    EXPECT_EQ(list.Remove(&a, &Listener::Ask), 0);
    EXPECT_TRUE(list.Empty());
}

} // namespace
