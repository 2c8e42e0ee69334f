/*
 * Exercises the doubly linked list through its C-style calls: inserting, removing, cursor walks,
 * searching, visiting, and nodes that come from the caller or from a pool. Items are untyped
 * pointers, so the tests store addresses of ints and compare either the address or the value
 * behind it. The fixture creates an empty list before each of its tests and destroys it
 * afterwards; the plain tests manage their own. Most results pass through items_of, which walks
 * the links in both directions, so a link or count left half updated shows up in the test that
 * caused it.
 */
#include "core/list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/list_typed.h"
#include "core/slab_pool.h"

namespace {

// The items front to back, after checking that both directions and the count agree.
std::vector<int> items_of(const LinkedList* list) {
    // Reads the header and node fields directly instead of using the cursor calls, so the result
    // does not depend on list_next or list_previous. The EXPECT checks do not abort, so the items
    // are returned even after a mismatch and the caller's own comparison is still reported.
    std::vector<int> forward;
    for (const ListNode* n = list->first; n != nullptr; n = n->next) {
        forward.push_back(*static_cast<const int*>(n->item));
    }
    std::vector<int> backward;
    for (const ListNode* n = list->last; n != nullptr; n = n->previous) {
        // Inserting at the front reverses the walk from the tail: visiting 2, 1, 0 builds {0, 1,
        // 2}, which can be compared with forward directly.
        backward.insert(backward.begin(), *static_cast<const int*>(n->item));
    }
    EXPECT_EQ(forward, backward) << "next and previous links disagree";
    EXPECT_EQ(static_cast<std::int32_t>(forward.size()), list->count);
    // Both ends must become null together; one left set would mean that removing the final node
    // updated only one side of the header.
    EXPECT_EQ(list->first == nullptr, list->last == nullptr);
    return forward;
}

int compare_ints(const void* item, const void* key, void* /*context*/) {
    const int a = *static_cast<const int*>(item);
    const int b = *static_cast<const int*>(key);
    // The difference of the two tests is 1, 0 or -1: for 3 against 5 it is 0 - 1 = -1. Subtracting
    // b from a could overflow for values far apart.
    return (a > b) - (a < b);
}

// A list of the values 0..n-1 taken from storage, which outlives the list.
class ListTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies use list without
    // checking it for null.
    void SetUp() override { ASSERT_EQ(RES_SUCCESS, list_create(&list)); }
    // Tests may leave nodes behind, since the items in values are still alive at this point. An
    // item or node that is local to a test body is already gone, so the test has to take it out
    // itself.
    void TearDown() override {
        ASSERT_EQ(RES_SUCCESS, list_destroy(&list));
        EXPECT_EQ(nullptr, list);
    }
    // Appends to whatever the list already holds rather than replacing it. n may be at most 8, the
    // size of values. A failed ASSERT returns from this helper only, so the calling test carries
    // on.
    void fill(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(RES_SUCCESS, list_push_back(list, &values[i]));
    }
    // Counts from zero and does not check for the end, so index must be below the current count.
    // Look the node up again after a change: the same index may then name another node.
    ListNode* node_at(int index) {
        ListNode* n = list->first;
        for (int i = 0; i < index; ++i) n = n->next;
        return n;
    }

    LinkedList* list = nullptr;
    // Each value equals its index, so an expected order such as 2 0 1 3 also tells which addresses
    // are stored.
    int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

}  // namespace

TEST(LinkedList, CreateAndDestroyNullTheHandle) {
    // list_create has to overwrite whatever the handle held. The address 1 is only a non-null
    // marker; if it stayed in place, reading list->first below would go through a bad pointer.
    LinkedList* list = reinterpret_cast<LinkedList*>(1);
    ASSERT_EQ(RES_SUCCESS, list_create(&list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list->first);
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(RES_SUCCESS, list_destroy(&list));
    EXPECT_EQ(nullptr, list);
    // The first destroy nulled the handle, so a second one is reported as an invalid argument
    // instead of releasing anything twice.
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_destroy(&list));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_destroy(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_create(nullptr));
}

TEST(LinkedList, InitEmptiesACallerRecord) {
    LinkedList header;
    // The stale count shows that list_init resets the record: with 5 left in place, items_of would
    // compare it with a walk of zero nodes.
    header.count = 5;
    ASSERT_EQ(RES_SUCCESS, list_init(&header));
    EXPECT_TRUE(items_of(&header).empty());
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_init(nullptr));
}

TEST(LinkedList, RefusesNullArguments) {
    // A zeroed header is already a valid empty list, so no create or destroy is needed as long as
    // nothing is added.
    LinkedList list{};
    int item = 1;
    ListNode* node = nullptr;
    void* out = nullptr;
    std::int32_t count = 0;
    auto visit = [](void*, void*) -> int { return 1; };
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_clear(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_count(nullptr, &count));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_count(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_push_front(nullptr, &item));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_push_front(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_push_back(nullptr, &item));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_push_back(&list, nullptr));
    // The null item is what gets refused here. A null node together with a real item is accepted
    // and means an end of the list.
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_insert_before(&list, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_insert_after(&list, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_pop_front(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_pop_back(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_first(nullptr, &node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_first(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_last(nullptr, &node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_last(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_next(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_next(&node));  // a cursor that holds null
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_previous(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_previous(&node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_item(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_remove(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_remove(nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_take(&list, nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_move_to_front(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_move_to_back(&list, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_find(nullptr, &node, compare_ints, &item, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_find(&list, nullptr, compare_ints, &item, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_find(&list, &node, nullptr, &item, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_find(&list, &node, compare_ints, nullptr, nullptr));
    // Only the null list is an error for list_remove_if; a null visit is allowed there and removes
    // every node. list_for_each, in contrast, refuses a null visit.
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_remove_if(nullptr, visit, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_for_each(nullptr, visit, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_for_each(&list, nullptr, nullptr));
    // The refused calls that were given the real list must not have linked anything into it.
    EXPECT_TRUE(items_of(&list).empty());
}

TEST_F(ListTest, PushesAtBothEnds) {
    ASSERT_EQ(RES_SUCCESS, list_push_back(list, &values[1]));
    ASSERT_EQ(RES_SUCCESS, list_push_front(list, &values[0]));
    ASSERT_EQ(RES_SUCCESS, list_push_back(list, &values[2]));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), items_of(list));
    // Starts at a value no list can have, so a count that was never written would be noticed.
    std::int32_t count = -1;
    ASSERT_EQ(RES_SUCCESS, list_count(list, &count));
    EXPECT_EQ(3, count);
}

TEST_F(ListTest, InsertsBesideANodeOrAtTheEndForANullNode) {
    fill(2);  // 0 1
    ASSERT_EQ(RES_SUCCESS, list_insert_before(list, node_at(1), &values[5]));  // 0 5 1
    ASSERT_EQ(RES_SUCCESS, list_insert_after(list, node_at(0), &values[6]));   // 0 6 5 1
    // A null node stands for the far end in the direction of the insert: before nothing is the
    // back, after nothing is the front. After these two calls the order is 3 0 6 5 1 7.
    ASSERT_EQ(RES_SUCCESS, list_insert_before(list, nullptr, &values[7]));     // appends
    ASSERT_EQ(RES_SUCCESS, list_insert_after(list, nullptr, &values[3]));      // prepends
    ASSERT_EQ(RES_SUCCESS, list_insert_after(list, list->last, &values[4]));   // a new last
    ASSERT_EQ(RES_SUCCESS, list_insert_before(list, list->first, &values[2]));  // a new first
    EXPECT_EQ((std::vector<int>{2, 3, 0, 6, 5, 1, 7, 4}), items_of(list));
}

// An insert into an empty list has to set first and last together. The clear in between makes both
// calls start from empty, so each one is tested on that case.
TEST_F(ListTest, NullNodeInsertsIntoAnEmptyList) {
    ASSERT_EQ(RES_SUCCESS, list_insert_before(list, nullptr, &values[1]));
    EXPECT_EQ((std::vector<int>{1}), items_of(list));
    ASSERT_EQ(RES_SUCCESS, list_clear(list));
    ASSERT_EQ(RES_SUCCESS, list_insert_after(list, nullptr, &values[2]));
    EXPECT_EQ((std::vector<int>{2}), items_of(list));
}

TEST_F(ListTest, PopsFromBothEndsAndAnEmptyListGivesNull) {
    fill(3);
    void* out = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_pop_front(list, &out));
    EXPECT_EQ(&values[0], out);
    ASSERT_EQ(RES_SUCCESS, list_pop_back(list, &out));
    EXPECT_EQ(&values[2], out);
    ASSERT_EQ(RES_SUCCESS, list_pop_back(list, nullptr));  // the item may be dropped
    EXPECT_TRUE(items_of(list).empty());

    // Popping an empty list counts as success, so a caller learns that it was empty from the null
    // output and not from the result code. Presetting out to a real address proves that it is
    // overwritten.
    out = &values[7];
    EXPECT_EQ(RES_SUCCESS, list_pop_front(list, &out));
    EXPECT_EQ(nullptr, out);
    out = &values[7];
    EXPECT_EQ(RES_SUCCESS, list_pop_back(list, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(RES_SUCCESS, list_pop_front(list, nullptr));
}

TEST_F(ListTest, CursorWalksBothWays) {
    fill(3);
    ListNode* cursor = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_first(list, &cursor));
    std::vector<int> seen;
    // list_next moves the cursor in place and leaves null after the last node, still reporting
    // success. A further call on that null cursor would be refused, so the test for null comes
    // before each step.
    while (cursor != nullptr) {
        void* item = nullptr;
        ASSERT_EQ(RES_SUCCESS, list_item(cursor, &item));
        seen.push_back(*static_cast<int*>(item));
        ASSERT_EQ(RES_SUCCESS, list_next(&cursor));
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);

    ASSERT_EQ(RES_SUCCESS, list_last(list, &cursor));
    EXPECT_EQ(&values[2], cursor->item);
    ASSERT_EQ(RES_SUCCESS, list_previous(&cursor));
    EXPECT_EQ(&values[1], cursor->item);
    // The first step goes from 1 to 0, the second runs off the front and leaves null.
    ASSERT_EQ(RES_SUCCESS, list_previous(&cursor));
    ASSERT_EQ(RES_SUCCESS, list_previous(&cursor));
    EXPECT_EQ(nullptr, cursor);
}

TEST_F(ListTest, FirstAndLastOfAnEmptyListAreNull) {
    // A non-null marker that is not dereferenced; it shows that list_first and list_last write
    // null rather than leave the output alone.
    ListNode* node = reinterpret_cast<ListNode*>(1);
    ASSERT_EQ(RES_SUCCESS, list_first(list, &node));
    EXPECT_EQ(nullptr, node);
    node = reinterpret_cast<ListNode*>(1);
    ASSERT_EQ(RES_SUCCESS, list_last(list, &node));
    EXPECT_EQ(nullptr, node);
}

TEST_F(ListTest, RemovesAndTakesNodesAnywhere) {
    fill(5);
    ASSERT_EQ(RES_SUCCESS, list_remove(list, node_at(2)));  // middle
    ASSERT_EQ(RES_SUCCESS, list_remove(list, list->first));
    // The list is now 1 3 4. Unlike list_remove, list_take hands the stored pointer back, here the
    // address of 4.
    void* out = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_take(list, list->last, &out));
    EXPECT_EQ(&values[4], out);
    EXPECT_EQ((std::vector<int>{1, 3}), items_of(list));
    // The two takes remove 1 and then 3, so out ends up with the address of 3 and the last unlink
    // has to empty both ends.
    ASSERT_EQ(RES_SUCCESS, list_take(list, list->first, &out));
    ASSERT_EQ(RES_SUCCESS, list_take(list, list->first, &out));
    EXPECT_EQ(&values[3], out);
    EXPECT_TRUE(items_of(list).empty());
}

// The item is the caller's to free: a take that cannot hand it back must not unlink it.
TEST_F(ListTest, TakeRefusesANullOutput) {
    fill(2);
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_take(list, list->first, nullptr));
    EXPECT_EQ((std::vector<int>{0, 1}), items_of(list));
}

TEST_F(ListTest, MovesKeepTheCountAndReplaceTheNode) {
    fill(4);
    ASSERT_EQ(RES_SUCCESS, list_move_to_front(list, node_at(2)));
    EXPECT_EQ((std::vector<int>{2, 0, 1, 3}), items_of(list));
    // Index 1 is looked up after the first move, so it names the 0 in 2 0 1 3.
    ASSERT_EQ(RES_SUCCESS, list_move_to_back(list, node_at(1)));
    EXPECT_EQ((std::vector<int>{2, 1, 3, 0}), items_of(list));
    // Moving a node to the end where it already stands must change neither the order nor the
    // links.
    ASSERT_EQ(RES_SUCCESS, list_move_to_front(list, list->first));
    ASSERT_EQ(RES_SUCCESS, list_move_to_back(list, list->last));
    EXPECT_EQ((std::vector<int>{2, 1, 3, 0}), items_of(list));
}

TEST_F(ListTest, RelinkMovesTheNodeItself) {
    fill(4);
    // Kept to compare addresses: relinking must reuse this very node, so a pointer held by the
    // caller still refers to it afterwards.
    ListNode* third = node_at(2);
    list_relink_front(list, third);
    EXPECT_EQ(third, list->first);
    EXPECT_EQ((std::vector<int>{2, 0, 1, 3}), items_of(list));
    // Takes 2 0 1 3 to 3 2 0 1; the second call relinks the node that is already first and must
    // change nothing.
    list_relink_front(list, list->last);
    list_relink_front(list, list->first);
    EXPECT_EQ((std::vector<int>{3, 2, 0, 1}), items_of(list));
}

// Nodes the caller owns go in at the front, mixed with the list's own, and come out without
// being freed: the caller links them again, and the list is empty before TearDown destroys it.
TEST_F(ListTest, CallerOwnedNodesLinkAtTheFrontAndUnlinkWithoutBeingFreed) {
    ListNode own[3];
    own[0].next = &own[1];  // stale links of a reused node are overwritten
    own[0].item = &values[5];
    own[1].item = &values[6];
    own[2].item = &values[7];
    list_link_front(list, &own[0]);
    EXPECT_EQ((std::vector<int>{5}), items_of(list));
    fill(2);
    list_link_front(list, &own[1]);
    list_link_front(list, &own[2]);
    EXPECT_EQ((std::vector<int>{7, 6, 5, 0, 1}), items_of(list));
    // Removes 6 from between 7 and 5, then 7 from the front, so both the inner and the end case of
    // unlinking are covered.
    list_unlink(list, &own[1]);
    list_unlink(list, &own[2]);
    EXPECT_EQ((std::vector<int>{5, 0, 1}), items_of(list));
    list_link_front(list, &own[1]);
    EXPECT_EQ((std::vector<int>{6, 5, 0, 1}), items_of(list));
    list_unlink(list, &own[1]);
    list_unlink(list, &own[0]);
    EXPECT_EQ((std::vector<int>{0, 1}), items_of(list));
    // Only the list's own nodes, 0 and 1, are left by now. Clearing releases nodes, so the ones in
    // the local array have to be unlinked before this call.
    ASSERT_EQ(RES_SUCCESS, list_clear(list));
    list_link_front(list, &own[2]);
    EXPECT_EQ((std::vector<int>{7}), items_of(list));
    list_unlink(list, &own[2]);
    EXPECT_EQ((std::vector<int>{}), items_of(list));
}

// A list on a pool stores and drops like one on the heap, reuses what it gave back, and takes
// a pool only while empty.
TEST_F(ListTest, APoolServesTheNodesOfAnEmptyList) {
    // Local to the test and therefore gone before TearDown runs, so the list must be emptied and
    // detached from it at the end.
    NodePool pool;
    fill(1);
    EXPECT_EQ(RES_INVALID_ARGUMENT, list_set_pool(list, &pool));
    ASSERT_EQ(RES_SUCCESS, list_pop_front(list, nullptr));
    ASSERT_EQ(RES_SUCCESS, list_set_pool(list, &pool));
    fill(8);
    // Moving 5 to the front gives 5 0 1 2 3 4 6 7, and removing index 1 then drops the 0.
    ASSERT_EQ(RES_SUCCESS, list_move_to_front(list, node_at(5)));
    ASSERT_EQ(RES_SUCCESS, list_remove(list, node_at(1)));
    EXPECT_EQ((std::vector<int>{5, 1, 2, 3, 4, 6, 7}), items_of(list));
    // Remembered only as an address to compare with; it must not be followed once the pop has
    // given the node back.
    ListNode* last = list->last;
    ASSERT_EQ(RES_SUCCESS, list_pop_back(list, nullptr));
    ASSERT_EQ(RES_SUCCESS, list_push_front(list, &values[7]));
    EXPECT_EQ(last, list->first);  // the node given back is the next one handed out
    ASSERT_EQ(RES_SUCCESS, list_clear(list));
    ASSERT_EQ(RES_SUCCESS, list_set_pool(list, nullptr));  // the heap again for TearDown
}

// With a single node first and last are the same, so taking it out for the move empties the list
// for a moment and linking it again must restore both ends.
TEST_F(ListTest, MovesTheOnlyNode) {
    fill(1);
    ASSERT_EQ(RES_SUCCESS, list_move_to_front(list, list->first));
    EXPECT_EQ((std::vector<int>{0}), items_of(list));
    ASSERT_EQ(RES_SUCCESS, list_move_to_back(list, list->first));
    EXPECT_EQ((std::vector<int>{0}), items_of(list));
}

TEST_F(ListTest, FindGivesTheMatchNearestTheFront) {
    // Has the same value as values[3] but another address, so the address of the found item tells
    // which of the two matched.
    int second_three = 3;
    fill(5);
    ASSERT_EQ(RES_SUCCESS, list_push_front(list, &second_three));  // 3 0 1 2 3 4
    const int key = 3;
    ListNode* found = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_find(list, &found, compare_ints, &key, nullptr));
    EXPECT_EQ(&second_three, found->item);

    const int missing = 9;
    // Preset to a real node to show that a failed search overwrites the output with null.
    found = list->first;
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, list_find(list, &found, compare_ints, &missing, nullptr));
    EXPECT_EQ(nullptr, found);
    ASSERT_EQ(RES_SUCCESS, list_pop_front(list, nullptr));  // before second_three goes away
}

TEST_F(ListTest, FindOnAnEmptyListWritesNull) {
    const int key = 0;
    ListNode* found = reinterpret_cast<ListNode*>(1);
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, list_find(list, &found, compare_ints, &key, nullptr));
    EXPECT_EQ(nullptr, found);
}

TEST_F(ListTest, FindHandsTheContextToTheComparator) {
    fill(3);
    struct Probe {
        int calls = 0;
    } probe;
    auto counting = [](const void* item, const void* key, void* context) -> int {
        ++static_cast<Probe*>(context)->calls;
        // Gives 1 for smaller items as well as larger ones, so the search may rely only on zero
        // against non-zero, not on the sign.
        return compare_ints(item, key, nullptr) == 0 ? 0 : 1;
    };
    const int key = 1;
    ListNode* found = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_find(list, &found, counting, &key, &probe));
    EXPECT_EQ(2, probe.calls);  // stops at the match
}

TEST_F(ListTest, ForEachStopsAtTheFirstZeroAndStillSucceeds) {
    fill(5);
    std::vector<int> seen;
    auto visit = [](void* item, void* context) -> int {
        auto* out = static_cast<std::vector<int>*>(context);
        out->push_back(*static_cast<int*>(item));
        // The item 1 brings the size to 2 and returns zero, so the item that stops the walk has
        // itself been visited.
        return out->size() < 2 ? 1 : 0;
    };
    EXPECT_EQ(RES_SUCCESS, list_for_each(list, visit, &seen));
    EXPECT_EQ((std::vector<int>{0, 1}), seen);
}

TEST_F(ListTest, RemoveIfKeepsNonZeroAndWalksEverything) {
    fill(6);
    int visits = 0;
    auto keep_odd = [](void* item, void* context) -> int {
        ++*static_cast<int*>(context);
        // The remainder is 1 for odd values, which are kept, and 0 for even ones, which are
        // removed. Zero does not end the walk here as it does in list_for_each.
        return *static_cast<int*>(item) % 2;
    };
    ASSERT_EQ(RES_SUCCESS, list_remove_if(list, keep_odd, &visits));
    EXPECT_EQ(6, visits);
    EXPECT_EQ((std::vector<int>{1, 3, 5}), items_of(list));
}

TEST_F(ListTest, RemoveIfWithNullVisitRemovesEveryNodeOnly) {
    fill(3);
    ASSERT_EQ(RES_SUCCESS, list_remove_if(list, nullptr, nullptr));
    EXPECT_TRUE(items_of(list).empty());
    // The ints themselves must be untouched, because removing a node does not release its item.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(values, values + 3));
}

// The owner's usual teardown: the visit frees the item it is handed and asks for its removal.
TEST(LinkedList, RemoveIfMayFreeEveryItem) {
    LinkedList* list = nullptr;
    ASSERT_EQ(RES_SUCCESS, list_create(&list));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(RES_SUCCESS, list_push_back(list, new int{i}));
    auto free_item = [](void* item, void*) -> int {
        // The item is gone before its node is, so list_remove_if must not read the item after the
        // visit returns.
        delete static_cast<int*>(item);
        return 0;
    };
    ASSERT_EQ(RES_SUCCESS, list_remove_if(list, free_item, nullptr));
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(nullptr, list->first);
    EXPECT_EQ(nullptr, list->last);
    ASSERT_EQ(RES_SUCCESS, list_destroy(&list));
    EXPECT_EQ(nullptr, list);
}

TEST_F(ListTest, ClearEmptiesButKeepsTheList) {
    fill(3);
    ASSERT_EQ(RES_SUCCESS, list_clear(list));
    EXPECT_TRUE(items_of(list).empty());
    // Pushing without another list_create shows that clearing leaves a usable header behind.
    ASSERT_EQ(RES_SUCCESS, list_push_back(list, &values[4]));
    EXPECT_EQ((std::vector<int>{4}), items_of(list));
}

TEST_F(ListTest, TypedViewsVisitFindAndRemove) {
    fill(5);
    int total = 0;
    ASSERT_EQ(RES_SUCCESS, list_for_each_as<int>(list, [&](int& v) {
                  total += v;
                  // True means carry on. 3 is added before its visit returns false, so 4 is not
                  // reached and the total is 6.
                  return v < 3;
              }));
    EXPECT_EQ(0 + 1 + 2 + 3, total);

    ListNode* found = nullptr;
    // The predicate is true for a match, the opposite of a comparator, where zero matches.
    ASSERT_EQ(RES_SUCCESS, list_find_as<int>(list, &found, [](const int& v) { return v > 2; }));
    EXPECT_EQ(3, *list_item_as<int>(found));
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND,
              list_find_as<int>(list, &found, [](const int& v) { return v > 10; }));

    // As with the untyped call, a true result keeps the item, so only 2 is removed.
    ASSERT_EQ(RES_SUCCESS, list_remove_if_as<int>(list, [](int& v) { return v != 2; }));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4}), items_of(list));
}
