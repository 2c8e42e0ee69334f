// Typed views of the untyped lists, for code that knows its item type.
#pragma once

#include "core/list.h"
#include "core/ordered_list.h"

template <class T>
T* list_item_as(const ListNode* node) {
    return static_cast<T*>(node->item);
}

// Visit: bool(T&), true to go on.
template <class T, class Visit>
Result list_for_each_as(const LinkedList* list, Visit visit) {
    auto thunk = [](void* item, void* context) -> int {
        return (*static_cast<Visit*>(context))(*static_cast<T*>(item)) ? 1 : 0;
    };
    return list_for_each(list, thunk, &visit);
}

// Keep: bool(T&), false to unlink the node (the callable frees the item itself if it must).
template <class T, class Keep>
Result list_remove_if_as(LinkedList* list, Keep keep) {
    auto thunk = [](void* item, void* context) -> int {
        return (*static_cast<Keep*>(context))(*static_cast<T*>(item)) ? 1 : 0;
    };
    return list_remove_if(list, thunk, &keep);
}

// Match: bool(const T&), true for the wanted item. Writes the first matching node or null.
template <class T, class Match>
Result list_find_as(const LinkedList* list, ListNode** out, Match match) {
    auto thunk = [](const void* item, const void* key, void* /*context*/) -> int {
        const auto& wanted = *static_cast<const Match*>(key);
        return wanted(*static_cast<const T*>(item)) ? 0 : 1;
    };
    return list_find(list, out, thunk, &match, nullptr);
}
