/*
 * Tests the intrusive List template. The list walks through its own cursor (Current,
 * PointerToFirstData, PointerToNextData) and counts positions from 1, and most edits return the
 * new element count or -1. Nodes come from a per-type NodePool whose live count shows leaks.
 * Copying a List copies only its header and destroying one frees nothing, so every test ends with
 * DeleteAll. The tests also cover Set as an element copy, Nearest, Sort order, precondition stops
 * as SimError with EXIT_PRECONDITION, and failed element copies stopping with EXIT_NO_MEMORY and
 * leaving the list unchanged.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

// Element type with its own node pool, so the live-node counter is this test's alone.
struct Item {
    int Id = 0;
    double Key = 0.0;
};

// Key function for Sort and Nearest: it returns Key and ignores the Vector argument.
double ByKey(Item& item, Vector&)
{
    return item.Key;
}

int calls = 0;
// Counts evaluations so the sort test can check how often the key is taken.
double CountingKey(Item& item, Vector&)
{
    ++calls;
    return item.Key;
}

// Ids run 1, 2, ... in key order; returning by value hands the header and its nodes to the caller,
// who must DeleteAll.
List<Item> Make(std::initializer_list<double> keys)
{
    List<Item> l;
    int id = 1;
    for (double k : keys) l.Add(Item{id++, k});
    return l;
}

std::vector<int> Ids(List<Item>& l)
{
    std::vector<int> ids;
    // Count is checked first because PointerToFirstData stops on an empty list; the walk moves the
    // list's own cursor.
    for (auto* n = l.Count ? l.PointerToFirstData() : nullptr; n; n = l.PointerToNextData()) ids.push_back(n->Data.Id);
    return ids;
}

std::string PreconditionText(const SimError& e)
{
    return e.Text;
}

TEST(List, NewListIsEmptyAndRemovalsReportOutOfRange)
{
    List<Item> l;
    EXPECT_EQ(l.NumberOfElements(), 0);
    EXPECT_EQ(l.Search(1), nullptr);
    // On an empty list removals return -1, while Sort and DeleteAll return the count, 0.
    EXPECT_EQ(l.DeleteLast(), -1);
    EXPECT_EQ(l.DeleteAt(1), -1);
    EXPECT_EQ(l.Sort(ByKey, NullVector, 1), 0);
    EXPECT_EQ(l.DeleteAll(), 0);
}

TEST(List, InsertAtBoundsAndAppend)
{
    auto l = Make({1, 2, 3});
    l.Search(2);
    auto* cursorBefore = l.Current;
    // Valid positions run from 1 to Count + 1, and the return is the new count; 0 and Count + 2
    // are refused with -1.
    EXPECT_EQ(l.InsertAt(4, Item{9, 0}), 4); // Count + 1 appends like Add
    EXPECT_EQ(l.Current, cursorBefore);      // and leaves the cursor alone
    EXPECT_EQ(l.InsertAt(6, Item{8, 0}), -1);
    EXPECT_EQ(l.InsertAt(0, Item{8, 0}), -1);
    EXPECT_EQ(l.InsertAt(1, Item{7, 0}), 5);
    // Position 3 goes before the current third element, giving 7, 1, 6, 2, 3, 9.
    EXPECT_EQ(l.InsertAt(3, Item{6, 0}), 6);
    EXPECT_EQ(Ids(l), (std::vector<int>{7, 1, 6, 2, 3, 9}));
    l.DeleteAll();
}

TEST(List, SearchPositionsTheCursorOnTheFoundNode)
{
    auto l = Make({1, 2, 3, 4, 5});
    auto* third = l.Search(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Data.Id, 3);
    // Search leaves the cursor so that the next PointerToNextData returns the found node itself,
    // not the one after it.
    EXPECT_EQ(l.PointerToNextData()->Data.Id, 3);
    EXPECT_EQ(l.PointerToNextData()->Data.Id, 4);
    EXPECT_EQ(l.PointerToNextData()->Data.Id, 5);
    // Past the end, the walk keeps returning null.
    EXPECT_EQ(l.PointerToNextData(), nullptr);
    EXPECT_EQ(l.PointerToNextData(), nullptr);
    EXPECT_EQ(l.Search(0)->Data.Id, 1);
    l.DeleteAll();
}

TEST(List, DeletingTheLastElementMovesEnd)
{
    auto l = Make({1, 2, 3});
    // DeleteAt returns the remaining count; End must move back to id 2, or the Add below would
    // attach to a freed node.
    EXPECT_EQ(l.DeleteAt(3), 2);
    l.Add(Item{4, 0});
    EXPECT_EQ(Ids(l), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(l.DeleteLast(), 2);
    EXPECT_EQ(Ids(l), (std::vector<int>{1, 2}));
    auto* second = l.Search(2);
    EXPECT_EQ(l.Delete(second), 1);
    l.Add(Item{5, 0});
    EXPECT_EQ(Ids(l), (std::vector<int>{1, 5}));
    l.DeleteAll();
}

TEST(List, DeleteAfterCutsTheTailAndGivesItsNodesBack)
{
    struct Case {
        int After;                 // position of the node kept last
        std::vector<int> Left;     // ids left, then 9 appended
    } cases[] = {{1, {1}}, {2, {1, 2}}, {4, {1, 2, 3, 4}}};
    for (const Case& c : cases) {
        const long before = NodePool<Item>::LiveNodes();
        auto l = Make({1, 2, 3, 4});
        // DeleteAfter returns how many nodes are kept, which is After; the 4 - After tail nodes go
        // back to the pool, leaving After of the list's nodes live.
        EXPECT_EQ(l.DeleteAfter(l.Search(c.After)), c.After);
        EXPECT_EQ(NodePool<Item>::LiveNodes() - before, c.After) << c.After;
        EXPECT_EQ(Ids(l), c.Left);
        l.Add(Item{9, 0}); // End moved to the kept node
        std::vector<int> expected = c.Left;
        expected.push_back(9);
        EXPECT_EQ(Ids(l), expected);
        l.DeleteAll();
        EXPECT_EQ(NodePool<Item>::LiveNodes(), before);
    }
}

TEST(List, RemovingTheOnlyElementLeavesAUsableList)
{
    auto l = Make({1});
    EXPECT_EQ(l.DeleteAt(1), 0);
    // Removing the only node clears Begin, and both Add and InsertAt at 1 still work afterwards.
    EXPECT_EQ(l.Begin, nullptr);
    l.Add(Item{2, 0});
    EXPECT_EQ(l.InsertAt(1, Item{3, 0}), 2);
    EXPECT_EQ(Ids(l), (std::vector<int>{3, 2}));
    auto m = Make({7});
    EXPECT_EQ(m.Delete(m.PointerToFirstData()), 0);
    EXPECT_EQ(m.InsertAt(1, Item{8, 0}), 1);
    EXPECT_EQ(Ids(m), (std::vector<int>{8}));
    l.DeleteAll();
    m.DeleteAll();
}

TEST(List, RemovingTheNodeJustWalkedIsSafe)
{
    auto l = Make({1, 2, 3, 4});
    // Deleting the node the cursor just returned still lets PointerToNextData go on to the
    // following node, so ids 2 and 4 are both removed.
    for (auto* n = l.PointerToFirstData(); n; n = l.PointerToNextData())
        if (n->Data.Id % 2 == 0) l.Delete(n);
    EXPECT_EQ(Ids(l), (std::vector<int>{1, 3}));
    l.DeleteAll();
}

TEST(List, CopiesShareNodesAndDestructionFreesNothing)
{
    const long before = NodePool<Item>::LiveNodes();
    List<Item> copy;
    {
        auto l = Make({1, 2, 3});
        EXPECT_EQ(NodePool<Item>::LiveNodes(), before + 3);
        copy = l; // header copy
        EXPECT_EQ(NodePool<Item>::LiveNodes(), before + 3);
        EXPECT_EQ(copy.Begin, l.Begin);
    } // l destroyed: nodes survive
    EXPECT_EQ(NodePool<Item>::LiveNodes(), before + 3);
    EXPECT_EQ(Ids(copy), (std::vector<int>{1, 2, 3}));
    // DeleteAll on the surviving copy frees all three nodes and returns the remaining count, 0.
    EXPECT_EQ(copy.DeleteAll(), 0);
    EXPECT_EQ(NodePool<Item>::LiveNodes(), before);
}

TEST(List, SetCopiesElementsWithoutMovingTheSourceCursor)
{
    auto source = Make({1, 2, 3});
    auto target = Make({9, 9, 9, 9, 9});
    source.Search(2);
    auto* cursor = source.Current;
    const long before = NodePool<Item>::LiveNodes();
    // Set returns the copied count; the target goes from 5 nodes to 3 of its own (Begin differs),
    // so 2 nodes net go back to the pool.
    EXPECT_EQ(target.Set(source), 3);
    EXPECT_EQ(source.Current, cursor);
    EXPECT_EQ(NodePool<Item>::LiveNodes(), before - 2);
    EXPECT_EQ(Ids(target), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(target.Begin, source.Begin);
    source.DeleteAll();
    target.DeleteAll();
}

TEST(List, NearestKeepsTheEarliestTieAndFallsBackToTheFirst)
{
    auto l = Make({5, 2, 2, 7});
    // Keys 5, 2, 2, 7: the least key 2 belongs to ids 2 and 3, and the earlier one wins; Nearest
    // leaves the cursor null.
    EXPECT_EQ(l.Nearest(ByKey, NullVector).Id, 2);
    EXPECT_EQ(l.Current, nullptr);
    auto far = Make({1e10, 3e10});
    // With keys this large, the first element is returned.
    EXPECT_EQ(far.Nearest(ByKey, NullVector).Id, 1);
    l.DeleteAll();
    far.DeleteAll();
}

TEST(List, SortIsStableAndMinusOneIsItsExactReverse)
{
    auto up = Make({3, 1, 2, 1});
    calls = 0;
    EXPECT_EQ(up.Sort(CountingKey, NullVector, 1), 4);
    // Four elements need n(n+1)/2 = 10 key evaluations.
    EXPECT_EQ(calls, 4 * 5 / 2);
    // Keys 3, 1, 2, 1 sort to ids 2, 4, 3, 1, so the two 1s keep their order.
    EXPECT_EQ(Ids(up), (std::vector<int>{2, 4, 3, 1}));
    auto down = Make({3, 1, 2, 1});
    down.Sort(ByKey, NullVector, -1);
    // Descending order is the exact reverse, so the tied ids come out as 4 before 2.
    EXPECT_EQ(Ids(down), (std::vector<int>{1, 3, 4, 2}));
    up.DeleteAll();
    down.DeleteAll();
}

TEST(List, PreconditionsQuoteTheCondition)
{
    struct Case {
        const char* condition;
        std::function<void()> call;
    };
    List<Item> empty;
    auto one = Make({1});
    // Each call must stop with a SimError whose text quotes the failed condition as ": condition
    // (".
    const std::vector<Case> cases = {
        {"Begin!=0L", [&] { empty.PointerToFirstData(); }},
        {"Begin!=0L", [&] { empty.Nearest(ByKey, NullVector); }},
        {"Begin!=0L", [&] { one.Set(empty); }},
        {"Temp != 0L", [&] { one.Delete(nullptr); }},
        {"Order==1 || Order ==-1", [&] { one.Sort(ByKey, NullVector, 0); }},
        {"fMatch != 0L", [&] { one.Sort(nullptr, NullVector, 1); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no stop for " << c.condition;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_PRECONDITION);
            EXPECT_NE(PreconditionText(e).find(std::string(": ") + c.condition + " ("), std::string::npos)
                << e.Text;
            // The user is pointed at the parameter file, never at a source file or line.
            EXPECT_NE(e.Text.find("parameter file"), std::string::npos) << e.Text;
            EXPECT_EQ(e.Text.find(".cpp"), std::string::npos) << e.Text;
            EXPECT_EQ(e.Text.find(".h,"), std::string::npos) << e.Text;
            EXPECT_EQ(e.Text.find("line "), std::string::npos) << e.Text;
        }
    }
    // None of the stopped calls changed the one-element list.
    EXPECT_EQ(one.NumberOfElements(), 1);
    one.DeleteAll();
}

// Element whose copy can be made to run out of memory, and that counts its
// default constructions.
struct Fragile {
    // Static switches shared by every Fragile; the test resets them itself.
    static inline bool FailCopies = false;
    static inline int Defaults = 0;
    int Id = 0;
    Fragile() { ++Defaults; }
    explicit Fragile(int id) : Id(id) {}
    // Throws the same exception an allocation failure would, on demand.
    Fragile(const Fragile& o) : Id(o.Id)
    {
        if (FailCopies) throw std::bad_alloc();
    }
    Fragile& operator=(const Fragile&) = default;
};

// Adding and inserting copy the element into the node without making a
// default element first; a copy that runs out of memory stops with the
// memory exit and leaves no node taken and the list as it was.
TEST(List, ElementsAreCopiedInPlaceAndAFailedCopyTakesNoNode)
{
    List<Fragile> l;
    const long before = NodePool<Fragile>::LiveNodes();
    Fragile::Defaults = 0;
    l.Add(Fragile(1));
    l.InsertAt(1, Fragile(0));
    l.InsertAt(3, Fragile(2));
    // No default constructions means the element is copied straight into its node.
    EXPECT_EQ(Fragile::Defaults, 0);
    EXPECT_EQ(NodePool<Fragile>::LiveNodes(), before + 3);

    Fragile::FailCopies = true;
    // Case 0 uses Add; 1 inserts at the front; 4 is Count + 1, the append position.
    for (int at : {0, 1, 4}) {
        try {
            if (at == 0) l.Add(Fragile(9));
            else l.InsertAt(at, Fragile(9));
            ADD_FAILURE() << "no stop at " << at;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_NO_MEMORY);
        }
    }
    Fragile::FailCopies = false;
    // Each failed copy gave its node back, and the three elements stay in order 0, 1, 2.
    EXPECT_EQ(NodePool<Fragile>::LiveNodes(), before + 3);
    ASSERT_EQ(l.NumberOfElements(), 3);
    int id = 0;
    for (auto* n = l.Begin; n; n = n->Next) EXPECT_EQ(n->Data.Id, id++);
    l.Add(Fragile(3)); // the slots given back serve again
    EXPECT_EQ(l.End->Data.Id, 3);
    l.DeleteAll();
    EXPECT_EQ(NodePool<Fragile>::LiveNodes(), before);
}

} // namespace
