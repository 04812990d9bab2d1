// A counted, balanced 2-3-4 tree of caller-owned pointers: sorted by a
// comparison function (or unsorted and only indexed), with logarithmic
// insertion, deletion, lookup by position and relational search. It holds
// the network layer's socket table and the SFTP request table.
#pragma once

#include <cstddef>

namespace korvit {

// Orders a key (first) against an element (second): negative, 0 or positive.
using TreeCompare = int (*)(const void* key, const void* element);

enum class TreeRelation { Equal, Less, LessOrEqual, Greater, GreaterOrEqual };

struct Tree234;

// A new empty tree; compare may be null for an unsorted tree. Released with
// tree_free, which frees the tree's nodes but never its elements.
[[nodiscard]] Tree234* tree_new(TreeCompare compare);
void tree_free(Tree234* tree);
[[nodiscard]] int tree_count(const Tree234* tree);

// Sorted trees: inserts the element in order and answers it, or, when an
// equal element is already there, answers that one and adds nothing.
void* tree_add(Tree234* tree, void* element);
// Inserts the element so that it gets position index (0 .. count); for
// unsorted trees. Answers the element, or null for an index out of range.
void* tree_add_at(Tree234* tree, int index, void* element);

// The element at position index, or null out of range.
[[nodiscard]] void* tree_at(const Tree234* tree, int index);
// The element equal to key, or null; compare null uses the tree's own.
[[nodiscard]] void* tree_find(const Tree234* tree, const void* key, TreeCompare compare);
// The nearest element in the relation to key (Less: the greatest element
// below key, and so on), or null; its position goes to *index when index is
// not null. A null key with Less answers the last element, with Greater the
// first.
[[nodiscard]] void* tree_find_relative(const Tree234* tree, const void* key, TreeCompare compare,
                                       TreeRelation relation, int* index);

// Removes and answers the element at position index, or null out of range.
void* tree_delete_at(Tree234* tree, int index);
// Removes the element (found by comparison in a sorted tree, by identity in
// an unsorted one); answers it, or null when it is not in the tree.
void* tree_delete(Tree234* tree, void* element);

} // namespace korvit
