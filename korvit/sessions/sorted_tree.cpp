#include "sorted_tree.h"

#include <cassert>
#include <new>

namespace korvit {

namespace {

// A node holds one to three elements and, unless it is a leaf, one more child
// than elements, with the number of elements below each child.
struct Node
{
    int n = 0;
    void* elems[3] = {};
    Node* kids[4] = {};
    int counts[4] = {};

    bool Leaf() const { return kids[0] == nullptr; }
    int Total() const
    {
        int total = n;
        for (int i = 0; i <= n; ++i)
            total += counts[i];
        return total;
    }
};

void FreeNodes(Node* x)
{
    if (!x) return;
    for (int i = 0; i <= x->n; ++i)
        FreeNodes(x->kids[i]);
    delete x;
}

// Moves the middle element of the full child i of x up into x, the child's
// upper half becoming a new child i + 1.
void SplitChild(Node* x, int i)
{
    Node* y = x->kids[i];
    auto* z = new Node;
    z->n = 1;
    z->elems[0] = y->elems[2];
    z->kids[0] = y->kids[2];
    z->kids[1] = y->kids[3];
    z->counts[0] = y->counts[2];
    z->counts[1] = y->counts[3];
    void* middle = y->elems[1];
    y->n = 1;
    y->elems[1] = y->elems[2] = nullptr;
    y->kids[2] = y->kids[3] = nullptr;
    y->counts[2] = y->counts[3] = 0;

    for (int j = x->n; j > i; --j) {
        x->elems[j] = x->elems[j - 1];
        x->kids[j + 1] = x->kids[j];
        x->counts[j + 1] = x->counts[j];
    }
    x->elems[i] = middle;
    x->kids[i + 1] = z;
    x->counts[i] = y->Total();
    x->counts[i + 1] = z->Total();
    ++x->n;
}

// Inserts at position index below x, which is not full.
void InsertNonFull(Node* x, int index, void* element)
{
    while (!x->Leaf()) {
        int i = 0;
        while (i < x->n && index > x->counts[i]) {
            index -= x->counts[i] + 1;
            ++i;
        }
        if (x->kids[i]->n == 3) {
            SplitChild(x, i);
            if (index > x->counts[i]) {
                index -= x->counts[i] + 1;
                ++i;
            }
        }
        ++x->counts[i];
        x = x->kids[i];
    }
    for (int j = x->n; j > index; --j)
        x->elems[j] = x->elems[j - 1];
    x->elems[index] = element;
    ++x->n;
}

// Joins child i + 1 and the element between into child i (each child holds
// one element, so the result holds three).
void MergeChildren(Node* x, int i)
{
    Node* y = x->kids[i];
    Node* z = x->kids[i + 1];
    y->elems[y->n] = x->elems[i];
    for (int j = 0; j < z->n; ++j)
        y->elems[y->n + 1 + j] = z->elems[j];
    for (int j = 0; j <= z->n; ++j) {
        y->kids[y->n + 1 + j] = z->kids[j];
        y->counts[y->n + 1 + j] = z->counts[j];
    }
    y->n += 1 + z->n;
    x->counts[i] += 1 + x->counts[i + 1];
    for (int j = i; j < x->n - 1; ++j) {
        x->elems[j] = x->elems[j + 1];
        x->kids[j + 1] = x->kids[j + 2];
        x->counts[j + 1] = x->counts[j + 2];
    }
    --x->n;
    x->elems[x->n] = nullptr;
    x->kids[x->n + 1] = nullptr;
    x->counts[x->n + 1] = 0;
    delete z;
}

// Makes child i of x hold at least two elements before the deletion descends
// into it: borrows through x from a sibling with elements to spare, or merges
// with a sibling. Answers the child now holding position index (adjusted).
int FillChild(Node* x, int i, int& index)
{
    Node* c = x->kids[i];
    if (i > 0 && x->kids[i - 1]->n >= 2) { // rotate from the left sibling
        Node* l = x->kids[i - 1];
        for (int j = c->n; j > 0; --j)
            c->elems[j] = c->elems[j - 1];
        for (int j = c->n + 1; j > 0; --j) {
            c->kids[j] = c->kids[j - 1];
            c->counts[j] = c->counts[j - 1];
        }
        c->elems[0] = x->elems[i - 1];
        c->kids[0] = l->kids[l->n];
        c->counts[0] = l->counts[l->n];
        ++c->n;
        x->elems[i - 1] = l->elems[l->n - 1];
        const int moved = 1 + l->counts[l->n];
        l->elems[l->n - 1] = nullptr;
        l->kids[l->n] = nullptr;
        l->counts[l->n] = 0;
        --l->n;
        x->counts[i - 1] -= moved;
        x->counts[i] += moved;
        index += moved;
        return i;
    }
    if (i < x->n && x->kids[i + 1]->n >= 2) { // rotate from the right sibling
        Node* r = x->kids[i + 1];
        c->elems[c->n] = x->elems[i];
        c->kids[c->n + 1] = r->kids[0];
        c->counts[c->n + 1] = r->counts[0];
        ++c->n;
        x->elems[i] = r->elems[0];
        const int moved = 1 + r->counts[0];
        for (int j = 0; j < r->n - 1; ++j)
            r->elems[j] = r->elems[j + 1];
        for (int j = 0; j < r->n; ++j) {
            r->kids[j] = r->kids[j + 1];
            r->counts[j] = r->counts[j + 1];
        }
        --r->n;
        r->elems[r->n] = nullptr;
        r->kids[r->n + 1] = nullptr;
        r->counts[r->n + 1] = 0;
        x->counts[i] += moved;
        x->counts[i + 1] -= moved;
        return i;
    }
    if (i < x->n) {
        MergeChildren(x, i);
        return i;
    }
    index += x->counts[i - 1] + 1;
    MergeChildren(x, i - 1);
    return i - 1;
}

// Removes position index below x; x holds at least two elements unless it is
// the root, so removing one leaves every node with at least one.
void* DeleteAt(Node* x, int index)
{
    for (;;) {
        if (x->Leaf()) {
            void* element = x->elems[index];
            for (int j = index; j < x->n - 1; ++j)
                x->elems[j] = x->elems[j + 1];
            --x->n;
            x->elems[x->n] = nullptr;
            return element;
        }
        int i = 0;
        while (i < x->n && index > x->counts[i]) {
            index -= x->counts[i] + 1;
            ++i;
        }
        if (i < x->n && index == x->counts[i]) {
            // An inner element: replace it by its in-order neighbour from a
            // child with an element to spare, or merge the two children.
            void* element = x->elems[i];
            if (x->kids[i]->n >= 2) {
                x->elems[i] = DeleteAt(x->kids[i], x->counts[i] - 1);
                --x->counts[i];
                return element;
            }
            if (x->kids[i + 1]->n >= 2) {
                x->elems[i] = DeleteAt(x->kids[i + 1], 0);
                --x->counts[i + 1];
                return element;
            }
            MergeChildren(x, i);
            // The element now sits in the merged child, after its left half.
        } else if (x->kids[i]->n == 1) {
            i = FillChild(x, i, index);
        }
        --x->counts[i];
        x = x->kids[i];
    }
}

// The number of elements ordered before key, and whether the element there
// equals it.
int LowerBound(const Node* x, const void* key, TreeCompare compare, bool& found)
{
    found = false;
    int base = 0;
    while (x) {
        int i = 0;
        for (; i < x->n; ++i) {
            const int c = compare(key, x->elems[i]);
            if (c < 0) break;
            base += x->counts[i];
            if (c == 0) {
                found = true;
                return base;
            }
            base += 1;
        }
        x = x->kids[i];
    }
    return base;
}

} // namespace

struct Tree234
{
    Node* root = nullptr;
    TreeCompare compare = nullptr;
};

Tree234* tree_new(TreeCompare compare)
{
    auto* tree = new Tree234;
    tree->compare = compare;
    return tree;
}

void tree_free(Tree234* tree)
{
    if (!tree) return;
    FreeNodes(tree->root);
    delete tree;
}

int tree_count(const Tree234* tree)
{
    return tree->root ? tree->root->Total() : 0;
}

void* tree_add_at(Tree234* tree, int index, void* element)
{
    if (index < 0 || index > tree_count(tree)) return nullptr;
    if (!tree->root) tree->root = new Node;
    if (tree->root->n == 3) {
        auto* root = new Node;
        root->kids[0] = tree->root;
        root->counts[0] = tree->root->Total();
        tree->root = root;
        SplitChild(root, 0);
    }
    InsertNonFull(tree->root, index, element);
    return element;
}

void* tree_add(Tree234* tree, void* element)
{
    assert(tree->compare);
    bool found = false;
    const int index = LowerBound(tree->root, element, tree->compare, found);
    if (found) return tree_at(tree, index);
    return tree_add_at(tree, index, element);
}

void* tree_at(const Tree234* tree, int index)
{
    if (index < 0 || index >= tree_count(tree)) return nullptr;
    const Node* x = tree->root;
    while (!x->Leaf()) {
        int i = 0;
        while (i < x->n && index > x->counts[i]) {
            index -= x->counts[i] + 1;
            ++i;
        }
        if (i < x->n && index == x->counts[i]) return x->elems[i];
        x = x->kids[i];
    }
    return x->elems[index];
}

void* tree_find(const Tree234* tree, const void* key, TreeCompare compare)
{
    return tree_find_relative(tree, key, compare, TreeRelation::Equal, nullptr);
}

void* tree_find_relative(const Tree234* tree, const void* key, TreeCompare compare, TreeRelation relation,
                         int* index)
{
    const int count = tree_count(tree);
    int at = -1;
    if (!key) {
        if (relation == TreeRelation::Less)
            at = count - 1;
        else if (relation == TreeRelation::Greater)
            at = 0;
    } else {
        if (!compare) compare = tree->compare;
        bool found = false;
        const int lower = LowerBound(tree->root, key, compare, found);
        switch (relation) {
        case TreeRelation::Equal:
            at = found ? lower : -1;
            break;
        case TreeRelation::Less:
            at = lower - 1;
            break;
        case TreeRelation::LessOrEqual:
            at = found ? lower : lower - 1;
            break;
        case TreeRelation::Greater:
            at = found ? lower + 1 : lower;
            break;
        case TreeRelation::GreaterOrEqual:
            at = lower;
            break;
        }
    }
    if (at < 0 || at >= count) return nullptr;
    if (index) *index = at;
    return tree_at(tree, at);
}

void* tree_delete_at(Tree234* tree, int index)
{
    if (index < 0 || index >= tree_count(tree)) return nullptr;
    void* element = DeleteAt(tree->root, index);
    Node* root = tree->root;
    if (root->n == 0) { // the root emptied: its only child (if any) takes over
        tree->root = root->kids[0];
        delete root;
    }
    return element;
}

void* tree_delete(Tree234* tree, void* element)
{
    int index = -1;
    if (tree->compare) {
        if (!tree_find_relative(tree, element, tree->compare, TreeRelation::Equal, &index)) return nullptr;
    } else {
        const int count = tree_count(tree);
        for (int i = 0; i < count && index < 0; ++i)
            if (tree_at(tree, i) == element) index = i;
        if (index < 0) return nullptr;
    }
    return tree_delete_at(tree, index);
}

} // namespace korvit
