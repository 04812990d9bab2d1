/*
 * Checks the Tree234 API against models. A seeded run of 100000 random adds, deletes and
 * relational searches compares every answer and the count with a std::map, and walks the whole
 * tree by position every 5000 steps. Shorter tests cover an add that meets an equal element, and a
 * tree with no compare function, which is ordered only by the positions given and is checked
 * against a std::vector.
 */
#include "sorted_tree.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

using namespace korvit;

namespace {

// Orders elements by the ints they point at and answers -1, 0 or 1. It compares rather than
// subtracts, so the answer stays right for ints whose difference would overflow.
int CompareInts(const void* a, const void* b)
{
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// What std::map says the relational search must answer (-1: nothing).
int ModelRelative(const std::map<int, int*>& model, const int* key, TreeRelation relation)
{
    if (model.empty()) return -1;
    if (!key) {
        if (relation == TreeRelation::Less) return std::prev(model.end())->first;
        if (relation == TreeRelation::Greater) return model.begin()->first;
        return -1;
    }
    auto lower = model.lower_bound(*key); // first >= key
    auto upper = model.upper_bound(*key); // first > key
    switch (relation) {
    case TreeRelation::Equal:
        return lower != model.end() && lower->first == *key ? *key : -1;
    case TreeRelation::Less:
        // Less is the element just before the first one not below the key. With keys {3, 5, 8} and
        // key 5, lower sits on 5 and std::prev gives 3. With key 2, lower is begin() and the
        // answer is -1.
        return lower == model.begin() ? -1 : std::prev(lower)->first;
    case TreeRelation::LessOrEqual:
        return upper == model.begin() ? -1 : std::prev(upper)->first;
    case TreeRelation::Greater:
        return upper == model.end() ? -1 : upper->first;
    case TreeRelation::GreaterOrEqual:
        return lower == model.end() ? -1 : lower->first;
    }
    return -1;
}

TEST(SortedTree, AgreesWithStdMapUnderRandomOperations)
{
    // Every element is a pointer into this vector, which is never resized. Each value therefore
    // keeps one address, and pointer equality shows which element the tree answered.
    constexpr int kValues = 2000;
    std::vector<int> values(kValues);
    for (int i = 0; i < kValues; ++i)
        values[i] = i;
    Tree234* tree = tree_new(CompareInts);
    std::map<int, int*> model;
    std::mt19937 rng(42);
    const TreeRelation relations[] = {TreeRelation::Equal, TreeRelation::Less, TreeRelation::LessOrEqual,
                                      TreeRelation::Greater, TreeRelation::GreaterOrEqual};

    for (int step = 0; step < 100000; ++step) {
        const int v = static_cast<int>(rng() % kValues);
        // Six outcomes: two add, one deletes by element, one deletes by position, and the last two
        // search. Adds and searches each take about a third of the steps.
        switch (rng() % 6) {
        case 0:
        case 1: { // add; an equal element already there is answered instead
            int* fresh = &values[v];
            // emplace leaves an existing entry untouched, so it->second is the pointer the tree
            // must answer whether or not the add inserted.
            auto [it, inserted] = model.emplace(v, fresh);
            ASSERT_EQ(tree_add(tree, fresh), it->second);
            break;
        }
        case 2: { // delete by element
            void* gone = tree_delete(tree, &values[v]);
            ASSERT_EQ(gone, model.count(v) ? model[v] : nullptr);
            model.erase(v);
            break;
        }
        case 3: { // delete by position
            if (model.empty()) break;
            const int pos = static_cast<int>(rng() % model.size());
            auto it = std::next(model.begin(), pos);
            ASSERT_EQ(tree_delete_at(tree, pos), it->second);
            model.erase(it);
            break;
        }
        default: { // relational searches, including a null key
            const int* key = rng() % 20 == 0 ? nullptr : &values[v];
            for (TreeRelation r : relations) {
                // Preset to a value no position can take, so a found element whose index was never
                // written fails the check below.
                int index = -7;
                const auto* found =
                    static_cast<const int*>(tree_find_relative(tree, key, nullptr, r, &index));
                const int expected = ModelRelative(model, key, r);
                ASSERT_EQ(found ? *found : -1, expected) << "step " << step;
                if (found) {
                    // index must be the 0-based rank of the found key: with keys {3, 5, 8},
                    // Greater than 5 finds 8 at index 2.
                    ASSERT_EQ(index, std::distance(model.begin(), model.find(expected)));
                }
            }
            break;
        }
        }
        ASSERT_EQ(tree_count(tree), static_cast<int>(model.size()));
        // Runs at step 0 and every 5000 steps after. Position i must hold the model's i-th
        // pointer, and positions size and -1 must answer nullptr.
        if (step % 5000 == 0) { // full walk by position
            int pos = 0;
            for (const auto& [k, p] : model)
                ASSERT_EQ(tree_at(tree, pos++), p);
            ASSERT_EQ(tree_at(tree, pos), nullptr);
            ASSERT_EQ(tree_at(tree, -1), nullptr);
        }
    }
    tree_free(tree);
}

TEST(SortedTree, AddOfAnEqualElementAnswersTheOneThere)
{
    int a = 5, b = 5;
    Tree234* tree = tree_new(CompareInts);
    EXPECT_EQ(tree_add(tree, &a), &a);
    // The second add finds the equal element &a and answers it instead of inserting &b. The count
    // stays 1, and a search for &b also yields &a.
    EXPECT_EQ(tree_add(tree, &b), &a);
    EXPECT_EQ(tree_count(tree), 1);
    EXPECT_EQ(tree_find(tree, &b, nullptr), &a);
    tree_free(tree);
}

TEST(SortedTree, UnsortedTreeIsIndexedByPosition)
{
    int items[50];
    std::vector<int*> model;
    Tree234* tree = tree_new(nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const int pos = static_cast<int>(rng() % (model.size() + 1));
        ASSERT_EQ(tree_add_at(tree, pos, &items[i]), &items[i]);
        model.insert(model.begin() + pos, &items[i]);
    }
    // Position 52 lies beyond the 50 elements held, so the add is refused with nullptr; the walk
    // that follows confirms nothing changed.
    EXPECT_EQ(tree_add_at(tree, 52, &items[0]), nullptr);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(tree_at(tree, i), model[static_cast<std::size_t>(i)]);
    EXPECT_EQ(tree_delete(tree, model[10]), model[10]);
    model.erase(model.begin() + 10);
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(tree_at(tree, i), model[static_cast<std::size_t>(i)]);
    tree_free(tree);
}

} // namespace
