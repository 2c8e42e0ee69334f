// OrderedList: a LinkedList that inserts each item at its sorted place and can refuse duplicates.
#pragma once

#include <cstdint>

#include "core/list.h"

struct OrderedList {
    LinkedList* list = nullptr;  // owned
    ListCompareFn compare = nullptr;
    void* context = nullptr;
};

Result ordered_list_init(OrderedList* ordered, ListCompareFn compare, void* context);
Result ordered_list_create(OrderedList** handle, ListCompareFn compare, void* context);
// Destroys the inner list (items are not touched), frees the record and nulls the handle.
Result ordered_list_destroy(OrderedList** handle);
// Releases the inner list of a caller-provided record.
Result ordered_list_fini(OrderedList* ordered);
// With unique set, an item equal to one already present is refused with RES_ITEM_NOT_UNIQUE.
// Equal items otherwise go before an equal first node, or right after the first equal node
// further on.
Result ordered_list_insert(OrderedList* ordered, void* item, bool unique);

Result ordered_list_first(const OrderedList* ordered, ListNode** out);
Result ordered_list_last(const OrderedList* ordered, ListNode** out);
Result ordered_list_count(const OrderedList* ordered, std::int32_t* out);
Result ordered_list_pop_front(OrderedList* ordered, void** out);
Result ordered_list_pop_back(OrderedList* ordered, void** out);
Result ordered_list_remove(OrderedList* ordered, ListNode* node);
Result ordered_list_find(const OrderedList* ordered, ListNode** out, ListCompareFn compare,
                         const void* key, void* context);
Result ordered_list_remove_if(OrderedList* ordered, ListVisitFn visit, void* context);
Result ordered_list_for_each(const OrderedList* ordered, ListVisitFn visit, void* context);
