/*
 * Keeps a LinkedList sorted by placing each new item with the record's compare function.
 * ordered_list_insert finds the place by a walk from the front; the other operations check the
 * record and pass the work to the inner list. After ordered_list_fini the inner list is null, and
 * the list functions then refuse the call. The order holds only while stored items keep the values
 * that compare reads.
 */
#include "core/ordered_list.h"

#include <memory>
#include <new>
#include <utility>

Result ordered_list_init(OrderedList* ordered, ListCompareFn compare, void* context) {
    if (ordered == nullptr || compare == nullptr) return RES_INVALID_ARGUMENT;
    LinkedList* inner = nullptr;
    // Made before the record is written, so a failure leaves the record's fields untouched.
    if (Result r = list_create(&inner); r != RES_SUCCESS) return r;
    ordered->list = inner;
    ordered->compare = compare;
    ordered->context = context;
    return RES_SUCCESS;
}

Result ordered_list_create(OrderedList** handle, ListCompareFn compare, void* context) {
    if (handle == nullptr || compare == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<OrderedList> owned{new (std::nothrow) OrderedList{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    // On failure the unique_ptr frees the record, and the handle stays null.
    if (Result r = ordered_list_init(owned.get(), compare, context); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result ordered_list_fini(OrderedList* ordered) {
    if (ordered == nullptr || ordered->list == nullptr) return RES_INVALID_ARGUMENT;
    // list_destroy also nulls ordered->list, so a second call is refused.
    return list_destroy(&ordered->list);
}

Result ordered_list_destroy(OrderedList** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<OrderedList> owned{std::exchange(*handle, nullptr)};
    // The inner list may already be gone through ordered_list_fini; then only the record is left
    // to free.
    if (owned->list == nullptr) return RES_SUCCESS;
    return list_destroy(&owned->list);
}

Result ordered_list_insert(OrderedList* ordered, void* item, bool unique) {
    if (ordered == nullptr || ordered->list == nullptr || item == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    LinkedList* list = ordered->list;
    // The first item needs no place, so compare is not called.
    if (list->first == nullptr) return list_push_back(list, item);

    auto compare_with = [&](const ListNode* node) {
        return ordered->compare(item, node->item, ordered->context);
    };
    const int at_first = compare_with(list->first);
    if (at_first == 0) {
        if (unique) return RES_ITEM_NOT_UNIQUE;
        return list_insert_before(list, list->first, item);
    }
    // Only an exact 1 starts the walk, so comparators must keep to -1, 0 and 1.
    if (at_first != 1) return list_insert_before(list, list->first, item);

    // The walk starts at the first node again; comparators have no side effects.
    ListNode* node = list->first;
    while (node != nullptr && compare_with(node) == 1) node = node->next;
    // The new item sorts after every stored one.
    if (node == nullptr) return list_insert_after(list, list->last, item);
    const int at_node = compare_with(node);
    // The walk stops at the first node that the item does not sort after. In a sorted list an
    // equal item would be met right there, so one test is enough.
    if (at_node == 0 && unique) return RES_ITEM_NOT_UNIQUE;
    // With 10, 20, 30 stored, 25 stops at 30 and goes before it, while a second 20 stops at 20 and
    // goes after it.
    if (at_node == -1) return list_insert_before(list, node, item);
    return list_insert_after(list, node, item);
}

Result ordered_list_first(const OrderedList* ordered, ListNode** out) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_first(ordered->list, out);
}

Result ordered_list_last(const OrderedList* ordered, ListNode** out) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_last(ordered->list, out);
}

Result ordered_list_count(const OrderedList* ordered, std::int32_t* out) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_count(ordered->list, out);
}

Result ordered_list_pop_front(OrderedList* ordered, void** out) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_pop_front(ordered->list, out);
}

Result ordered_list_pop_back(OrderedList* ordered, void** out) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_pop_back(ordered->list, out);
}

Result ordered_list_remove(OrderedList* ordered, ListNode* node) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_remove(ordered->list, node);
}

Result ordered_list_find(const OrderedList* ordered, ListNode** out, ListCompareFn compare,
                         const void* key, void* context) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    // Uses the caller's compare and context, not the record's, so the key may be of another type
    // than the items. The walk does not use the order to stop early.
    return list_find(ordered->list, out, compare, key, context);
}

Result ordered_list_remove_if(OrderedList* ordered, ListVisitFn visit, void* context) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_remove_if(ordered->list, visit, context);
}

Result ordered_list_for_each(const OrderedList* ordered, ListVisitFn visit, void* context) {
    if (ordered == nullptr) return RES_INVALID_ARGUMENT;
    return list_for_each(ordered->list, visit, context);
}
