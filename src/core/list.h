// LinkedList: the doubly linked list of untyped item pointers that holds every collection.
// The list owns its nodes only; whoever stores items frees them.
#pragma once

#include <cstdint>

#include "core/result.h"

struct ListNode {
    ListNode* next = nullptr;
    ListNode* previous = nullptr;
    void* item = nullptr;
};

template <class T>
class SlabPool;
using NodePool = SlabPool<ListNode>;

struct LinkedList {
    ListNode* first = nullptr;
    ListNode* last = nullptr;
    std::int32_t count = 0;
    NodePool* pool = nullptr;  // lent: where the nodes come from and go back to; null: the heap
};

// Ordering: -1, 0 or 1 as item sorts before, equal to or after other. For list_find it is
// called as (item, key, context) and 0 means a match.
using ListCompareFn = int (*)(const void* item, const void* other, void* context);
// Non-zero continues a walk (list_for_each) or keeps the node (list_remove_if).
using ListVisitFn = int (*)(void* item, void* context);

Result list_init(LinkedList* list);
Result list_create(LinkedList** handle);
// Removes every node, last first, then frees the header; items are not touched.
Result list_destroy(LinkedList** handle);
Result list_clear(LinkedList* list);
Result list_count(const LinkedList* list, std::int32_t* out);
// Takes the nodes from pool (null: the heap) from now on; only while the list is empty. The
// pool must outlive the list's nodes.
Result list_set_pool(LinkedList* list, NodePool* pool);

Result list_push_front(LinkedList* list, void* item);
Result list_push_back(LinkedList* list, void* item);
// A null node means after the last node.
Result list_insert_before(LinkedList* list, ListNode* node, void* item);
// A null node means before the first node.
Result list_insert_after(LinkedList* list, ListNode* node, void* item);
// An empty list succeeds and writes null; out may be null.
Result list_pop_front(LinkedList* list, void** out);
Result list_pop_back(LinkedList* list, void** out);

Result list_first(const LinkedList* list, ListNode** out);
Result list_last(const LinkedList* list, ListNode** out);
// Replaces the cursor by its neighbour; a cursor that holds null is refused.
Result list_next(ListNode** cursor);
Result list_previous(ListNode** cursor);
Result list_item(const ListNode* node, void** out);

Result list_remove(LinkedList* list, ListNode* node);
Result list_take(LinkedList* list, ListNode* node, void** out);
// The moved item gets a new node; the old node is freed.
Result list_move_to_front(LinkedList* list, ListNode* node);
// Moves the node itself to the front, for a holder of nodes that must stay valid (an index).
void list_relink_front(LinkedList* list, ListNode* node);
// Links at the front a node that the caller owns, and unlinks one without freeing it, for a
// holder that keeps its nodes beside its items. Such nodes must be unlinked before the list is
// cleared or destroyed.
void list_link_front(LinkedList* list, ListNode* node);
void list_link_back(LinkedList* list, ListNode* node);
void list_unlink(LinkedList* list, ListNode* node);
Result list_move_to_back(LinkedList* list, ListNode* node);

// Writes the first node whose item matches key, or null and RES_LIST_ITEM_NOT_FOUND.
Result list_find(const LinkedList* list, ListNode** out, ListCompareFn compare, const void* key,
                 void* context);
// Removes every node whose visit returns 0 (every node when visit is null); walks the whole list.
Result list_remove_if(LinkedList* list, ListVisitFn visit, void* context);
// Stops after the first visit that returns 0; succeeds either way.
Result list_for_each(const LinkedList* list, ListVisitFn visit, void* context);
