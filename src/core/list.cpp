/*
 * Links, unlinks and walks the nodes of a doubly linked list. The helpers in the unnamed namespace
 * keep the links, first, last and count in step, and the public functions check their arguments
 * before calling them. Nodes made here come from new_node and go back through free_node, which
 * both follow the list's pool. list_relink_front and the link and unlink functions near the end
 * allocate and free nothing, and check no arguments. A node passed in as a position must be linked
 * in the list passed with it, since that list's ends and count change along with the neighbours.
 */
#include "core/list.h"

#include <memory>
#include <new>
#include <utility>

#include "core/slab_pool.h"

namespace {

// Gives an unlinked node that holds item, or null when the pool or the heap has no memory. Both
// sources hand the node out with null links, which link_only relies on.
ListNode* new_node(LinkedList* list, void* item) {
    ListNode* node = list->pool != nullptr ? list->pool->take() : new (std::nothrow) ListNode{};
    if (node != nullptr) node->item = item;
    return node;
}

// Returns the node by the list's present pool, not by a mark in the node, so the pool must stay
// the same while nodes are linked. list_set_pool sees to that.
void free_node(LinkedList* list, ListNode* node) {
    if (list->pool != nullptr) {
        list->pool->give(node);
    } else {
        delete node;
    }
}

void link_before(LinkedList* list, ListNode* at, ListNode* node) {
    node->next = at;
    node->previous = at->previous;
    if (at->previous != nullptr) {
        at->previous->next = node;
    } else {
        list->first = node;
    }
    // Comes last, because the lines above still need the old at->previous.
    at->previous = node;
    ++list->count;
}

void link_after(LinkedList* list, ListNode* at, ListNode* node) {
    node->previous = at;
    node->next = at->next;
    if (at->next != nullptr) {
        at->next->previous = node;
    } else {
        list->last = node;
    }
    at->next = node;
    ++list->count;
}

// Leaves the node's own links alone, so they must be null already, and sets the count outright, so
// the list must be empty.
void link_only(LinkedList* list, ListNode* node) {
    list->first = node;
    list->last = node;
    list->count = 1;
}

// Joins the two neighbours, or moves first or last when the node sits at an end; a sole node
// leaves both null. The node's own links keep their old values.
void unlink(LinkedList* list, ListNode* node) {
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    } else {
        list->last = node->previous;
    }
    --list->count;
}

void* take_node(LinkedList* list, ListNode* node) {
    // Read before free_node ends the node's life.
    void* item = node->item;
    unlink(list, node);
    free_node(list, node);
    return item;
}

// Each unlink moves list->last one node back until it is null. A pool reuses the node given back
// last, so this order lets it hand out the former first node next.
void remove_all(LinkedList* list) {
    while (list->last != nullptr) {
        ListNode* node = list->last;
        unlink(list, node);
        free_node(list, node);
    }
}

}  // namespace

// Resets the pool to the heap as well and frees no nodes, so a list that still has some must be
// cleared first.
Result list_init(LinkedList* list) {
    if (list == nullptr) return RES_INVALID_ARGUMENT;
    *list = LinkedList{};
    return RES_SUCCESS;
}

Result list_create(LinkedList** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    LinkedList* list = new (std::nothrow) LinkedList{};
    if (list == nullptr) return RES_OUT_OF_MEMORY;
    *handle = list;
    return RES_SUCCESS;
}

Result list_destroy(LinkedList** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // The caller's handle is null before the first node goes. The header is freed only on return,
    // since remove_all still reads its pool.
    std::unique_ptr<LinkedList> owned{std::exchange(*handle, nullptr)};
    remove_all(owned.get());
    return RES_SUCCESS;
}

// The pool stays attached, so later inserts go on taking nodes from it.
Result list_clear(LinkedList* list) {
    if (list == nullptr) return RES_INVALID_ARGUMENT;
    remove_all(list);
    return RES_SUCCESS;
}

Result list_count(const LinkedList* list, std::int32_t* out) {
    if (list == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = list->count;
    return RES_SUCCESS;
}

Result list_set_pool(LinkedList* list, NodePool* pool) {
    // With nodes linked, a change of pool would send them back to a source they did not come from.
    if (list == nullptr || list->first != nullptr) return RES_INVALID_ARGUMENT;
    list->pool = pool;
    return RES_SUCCESS;
}

// With a null node, list_insert_after links ahead of the first node, which makes this a push to
// the front.
Result list_push_front(LinkedList* list, void* item) {
    return list_insert_after(list, nullptr, item);
}

Result list_push_back(LinkedList* list, void* item) {
    return list_insert_before(list, nullptr, item);
}

Result list_insert_before(LinkedList* list, ListNode* node, void* item) {
    // Null items are refused, which lets a popped null mean an empty list.
    if (list == nullptr || item == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* fresh = new_node(list, item);
    // Nothing is linked yet, so a failure leaves the list as it was.
    if (fresh == nullptr) return RES_OUT_OF_MEMORY;
    if (node != nullptr) {
        link_before(list, node, fresh);
    } else if (list->last != nullptr) {
        link_after(list, list->last, fresh);
    } else {
        link_only(list, fresh);
    }
    return RES_SUCCESS;
}

Result list_insert_after(LinkedList* list, ListNode* node, void* item) {
    if (list == nullptr || item == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* fresh = new_node(list, item);
    if (fresh == nullptr) return RES_OUT_OF_MEMORY;
    if (node != nullptr) {
        link_after(list, node, fresh);
    } else if (list->first != nullptr) {
        link_before(list, list->first, fresh);
    } else {
        link_only(list, fresh);
    }
    return RES_SUCCESS;
}

Result list_pop_front(LinkedList* list, void** out) {
    if (list == nullptr) return RES_INVALID_ARGUMENT;
    // Written before the empty check, so an empty list gives null and not the caller's old value.
    if (out != nullptr) *out = nullptr;
    if (list->first == nullptr) return RES_SUCCESS;
    void* item = take_node(list, list->first);
    if (out != nullptr) *out = item;
    return RES_SUCCESS;
}

Result list_pop_back(LinkedList* list, void** out) {
    if (list == nullptr) return RES_INVALID_ARGUMENT;
    if (out != nullptr) *out = nullptr;
    if (list->last == nullptr) return RES_SUCCESS;
    void* item = take_node(list, list->last);
    if (out != nullptr) *out = item;
    return RES_SUCCESS;
}

Result list_first(const LinkedList* list, ListNode** out) {
    if (list == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = list->first;
    return RES_SUCCESS;
}

Result list_last(const LinkedList* list, ListNode** out) {
    if (list == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = list->last;
    return RES_SUCCESS;
}

// Stepping past the last node succeeds and leaves null in the cursor, so a walk tests the cursor,
// not the result, for its end.
Result list_next(ListNode** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return RES_INVALID_ARGUMENT;
    *cursor = (*cursor)->next;
    return RES_SUCCESS;
}

Result list_previous(ListNode** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return RES_INVALID_ARGUMENT;
    *cursor = (*cursor)->previous;
    return RES_SUCCESS;
}

Result list_item(const ListNode* node, void** out) {
    if (node == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = node->item;
    return RES_SUCCESS;
}

Result list_remove(LinkedList* list, ListNode* node) {
    if (list == nullptr || node == nullptr) return RES_INVALID_ARGUMENT;
    unlink(list, node);
    free_node(list, node);
    return RES_SUCCESS;
}

Result list_take(LinkedList* list, ListNode* node, void** out) {
    if (list == nullptr || node == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = take_node(list, node);
    return RES_SUCCESS;
}

Result list_move_to_front(LinkedList* list, ListNode* node) {
    if (list == nullptr || node == nullptr) return RES_INVALID_ARGUMENT;
    // Made before the old node goes, so that lack of memory leaves the item in its place. On
    // success, pointers to the old node are no longer valid.
    ListNode* fresh = new_node(list, node->item);
    if (fresh == nullptr) return RES_OUT_OF_MEMORY;
    unlink(list, node);
    free_node(list, node);
    // Moving the sole item empties the list for a moment: the count goes from 1 to 0, and
    // link_only sets it back to 1.
    if (list->first != nullptr) {
        link_before(list, list->first, fresh);
    } else {
        link_only(list, fresh);
    }
    return RES_SUCCESS;
}

void list_relink_front(LinkedList* list, ListNode* node) {
    // More than a shortcut: unlinking a sole node would leave list->first null for link_before to
    // follow. Past this check another node is in front, so list->first stays set.
    if (list->first == node) return;
    unlink(list, node);
    link_before(list, list->first, node);
}

void list_link_front(LinkedList* list, ListNode* node) {
    if (list->first != nullptr) {
        link_before(list, list->first, node);
    } else {
        // A node that was linked before still holds its old links, since unlink does not clear
        // them and link_only does not write them.
        node->next = nullptr;
        node->previous = nullptr;
        link_only(list, node);
    }
}

void list_link_back(LinkedList* list, ListNode* node) {
    if (list->last != nullptr) {
        link_after(list, list->last, node);
    } else {
        node->next = nullptr;
        node->previous = nullptr;
        link_only(list, node);
    }
}

void list_unlink(LinkedList* list, ListNode* node) { unlink(list, node); }

Result list_move_to_back(LinkedList* list, ListNode* node) {
    if (list == nullptr || node == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* fresh = new_node(list, node->item);
    if (fresh == nullptr) return RES_OUT_OF_MEMORY;
    unlink(list, node);
    free_node(list, node);
    // Tested after the unlink, because the node that left may have been the only one.
    if (list->last != nullptr) {
        link_after(list, list->last, fresh);
    } else {
        link_only(list, fresh);
    }
    return RES_SUCCESS;
}

Result list_find(const LinkedList* list, ListNode** out, ListCompareFn compare, const void* key,
                 void* context) {
    if (list == nullptr || out == nullptr || compare == nullptr || key == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    // A linear walk from the front that asks only whether compare gives 0, so the list need not be
    // sorted.
    for (ListNode* node = list->first; node != nullptr;) {
        ListNode* next = node->next;
        if (compare(node->item, key, context) == 0) {
            *out = node;
            return RES_SUCCESS;
        }
        node = next;
    }
    *out = nullptr;
    return RES_LIST_ITEM_NOT_FOUND;
}

Result list_remove_if(LinkedList* list, ListVisitFn visit, void* context) {
    if (list == nullptr) return RES_INVALID_ARGUMENT;
    for (ListNode* node = list->first; node != nullptr;) {
        ListNode* next = node->next;  // read first: the visit may free the item
        // A null visit is tested first and removes the node without a call, so the items are not
        // seen by anyone.
        if (visit == nullptr || visit(node->item, context) == 0) {
            unlink(list, node);
            free_node(list, node);
        }
        node = next;
    }
    return RES_SUCCESS;
}

Result list_for_each(const LinkedList* list, ListVisitFn visit, void* context) {
    if (list == nullptr || visit == nullptr) return RES_INVALID_ARGUMENT;
    for (ListNode* node = list->first; node != nullptr;) {
        // Read before the visit, so that the visit may remove the node it is on. It must not
        // remove the following node, whose address is already held here.
        ListNode* next = node->next;
        if (visit(node->item, context) == 0) break;
        node = next;
    }
    return RES_SUCCESS;
}
