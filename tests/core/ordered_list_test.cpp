/*
 * Exercises a list that keeps its items sorted by a comparator given when it is created, along
 * with a context pointer handed to each comparison. The sorted list wraps a plain one in its list
 * field: inserting picks the position, and the remaining operations are expected to behave like
 * those of the inner list. Items are Keyed records owned by the tests and stored by address.
 * keys_of shows the order, while names_of tells records with equal keys apart.
 */
#include "core/ordered_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Keyed {
    int key;
    // Not compared by compare_keys, so two records can be equal in order and still be told apart
    // in the results.
    const char* name;
};

// Both arguments are read as Keyed, so a search key must be a whole Keyed as well, not a bare int.
int compare_keys(const void* item, const void* other, void* /*context*/) {
    const int a = static_cast<const Keyed*>(item)->key;
    const int b = static_cast<const Keyed*>(other)->key;
    return (a > b) - (a < b);
}

// Ascending or descending as the context says; counts its calls there too.
struct Direction {
    // 1 sorts ascending and -1 descending: for 2 against 9 compare_keys gives -1, the product is
    // 1, and 2 goes after 9.
    int sign = 1;
    int calls = 0;
};

int compare_directed(const void* item, const void* other, void* context) {
    auto* direction = static_cast<Direction*>(context);
    ++direction->calls;
    return direction->sign * compare_keys(item, other, nullptr);
}

// Walks the inner list directly and also checks its count, so a wrong count fails wherever the
// order is looked at.
std::vector<int> keys_of(const OrderedList* ordered) {
    std::vector<int> keys;
    for (const ListNode* n = ordered->list->first; n != nullptr; n = n->next) {
        keys.push_back(static_cast<const Keyed*>(n->item)->key);
    }
    EXPECT_EQ(static_cast<std::int32_t>(keys.size()), ordered->list->count);
    return keys;
}

std::string names_of(const OrderedList* ordered) {
    std::string names;
    for (const ListNode* n = ordered->list->first; n != nullptr; n = n->next) {
        if (!names.empty()) names += ' ';
        names += static_cast<const Keyed*>(n->item)->name;
    }
    return names;
}

class OrderedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RES_SUCCESS, ordered_list_create(&ordered, compare_keys, nullptr));
    }
    // Some tests insert records that are local to their body and are gone by now, so destroying
    // the list must not read the items.
    void TearDown() override {
        ASSERT_EQ(RES_SUCCESS, ordered_list_destroy(&ordered));
        EXPECT_EQ(nullptr, ordered);
    }
    // Inserts in the order given, which matters for equal keys. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void insert_all(std::vector<Keyed*> items, bool unique) {
        for (Keyed* k : items) ASSERT_EQ(RES_SUCCESS, ordered_list_insert(ordered, k, unique));
    }

    OrderedList* ordered = nullptr;
    Keyed three{3, "3"}, five{5, "5"}, seven{7, "7"};
};

}  // namespace

TEST(OrderedList, CreateAndDestroyNullTheHandle) {
    OrderedList* ordered = nullptr;
    ASSERT_EQ(RES_SUCCESS, ordered_list_create(&ordered, compare_keys, nullptr));
    ASSERT_NE(nullptr, ordered);
    ASSERT_NE(nullptr, ordered->list);
    EXPECT_EQ(RES_SUCCESS, ordered_list_destroy(&ordered));
    EXPECT_EQ(nullptr, ordered);
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_destroy(&ordered));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_destroy(nullptr));
}

TEST(OrderedList, RefusesANullComparatorOrHandle) {
    OrderedList* ordered = nullptr;
    // Without a comparator no position could be chosen, so creation fails and the handle stays
    // null.
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_create(&ordered, nullptr, nullptr));
    EXPECT_EQ(nullptr, ordered);
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_create(nullptr, compare_keys, nullptr));
    OrderedList record;
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_init(&record, nullptr, nullptr));
    // A refused init leaves no inner list behind, so there is nothing to fini.
    EXPECT_EQ(nullptr, record.list);
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_init(nullptr, compare_keys, nullptr));
}

TEST(OrderedList, InitAndFiniACallerRecord) {
    OrderedList record;
    Direction direction;
    ASSERT_EQ(RES_SUCCESS, ordered_list_init(&record, compare_directed, &direction));
    ASSERT_NE(nullptr, record.list);
    // The context is kept as a pointer, not a copy, so the object behind it must live as long as
    // comparisons can happen.
    EXPECT_EQ(&direction, record.context);
    EXPECT_EQ(RES_SUCCESS, ordered_list_fini(&record));
    // The record belongs to the caller; only the inner list is given up, and its pointer is
    // nulled.
    EXPECT_EQ(nullptr, record.list);
}

TEST_F(OrderedListTest, InsertsInSortedOrder) {
    insert_all({&five, &three, &seven}, false);
    EXPECT_EQ((std::vector<int>{3, 5, 7}), keys_of(ordered));
    Keyed one{1, "1"}, nine{9, "9"}, six{6, "6"};
    // Covers the three places with unique set: 9 goes to the end, 1 to the front and 6 between 5
    // and 7.
    insert_all({&nine, &one, &six}, true);
    EXPECT_EQ((std::vector<int>{1, 3, 5, 6, 7, 9}), keys_of(ordered));
}

TEST_F(OrderedListTest, UniqueRefusesAnEqualKeyAnywhere) {
    insert_all({&five, &three, &seven}, true);
    // The duplicates match the first, a middle and the last item, so the check for equality has to
    // work at both ends as well as inside.
    Keyed other_three{3, "3b"}, other_five{5, "5b"}, other_seven{7, "7b"};
    for (Keyed* k : {&other_three, &other_five, &other_seven}) {
        SCOPED_TRACE(k->key);
        EXPECT_EQ(RES_ITEM_NOT_UNIQUE, ordered_list_insert(ordered, k, true));
    }
    // Compares names because the keys alone would look the same if a duplicate had replaced the
    // original.
    EXPECT_EQ("3 5 7", names_of(ordered));
}

TEST_F(OrderedListTest, UniqueNeverRefusesIntoAnEmptyList) {
    EXPECT_EQ(RES_SUCCESS, ordered_list_insert(ordered, &five, true));
    EXPECT_EQ((std::vector<int>{5}), keys_of(ordered));
}

// Equal keys at the front go before it; equal keys further on go right after the first equal.
TEST_F(OrderedListTest, TieBreakDependsOnWhereTheEqualRunStarts) {
    Keyed a1{4, "a1"}, a2{4, "a2"}, a3{4, "a3"};
    // Each new record meets an equal key at the very front and goes before it: a1, then a2 a1,
    // then a3 a2 a1.
    insert_all({&a1, &a2, &a3}, false);
    EXPECT_EQ("a3 a2 a1", names_of(ordered));

    // A null visit drops the nodes only, so the same records can be inserted again below.
    ASSERT_EQ(RES_SUCCESS, ordered_list_remove_if(ordered, nullptr, nullptr));
    Keyed smaller{1, "s"};
    // Now s holds the front, so a2 goes right after a1, and a3 also goes right after a1, pushing
    // a2 back: s a1 a3 a2.
    insert_all({&smaller, &a1, &a2, &a3}, false);
    EXPECT_EQ("s a1 a3 a2", names_of(ordered));
}

TEST_F(OrderedListTest, RefusesNullItemAndList) {
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_insert(ordered, nullptr, false));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_insert(nullptr, &five, false));
    EXPECT_TRUE(keys_of(ordered).empty());
}

TEST(OrderedList, ComparatorSeesTheContext) {
    // The sign of -1 reverses the order, so inserting 2, 9 and 4 must give 9 4 2. It is declared
    // before the list, which uses it through the stored pointer.
    Direction descending{-1, 0};
    OrderedList* ordered = nullptr;
    ASSERT_EQ(RES_SUCCESS, ordered_list_create(&ordered, compare_directed, &descending));
    Keyed k[] = {{2, "2"}, {9, "9"}, {4, "4"}};
    for (Keyed& item : k) ASSERT_EQ(RES_SUCCESS, ordered_list_insert(ordered, &item, true));
    EXPECT_EQ((std::vector<int>{9, 4, 2}), keys_of(ordered));
    EXPECT_GT(descending.calls, 0);
    ASSERT_EQ(RES_SUCCESS, ordered_list_destroy(&ordered));
    EXPECT_EQ(nullptr, ordered);
}

TEST_F(OrderedListTest, ListOperationsActOnTheInnerList) {
    insert_all({&five, &three, &seven}, true);
    std::int32_t count = 0;
    ASSERT_EQ(RES_SUCCESS, ordered_list_count(ordered, &count));
    EXPECT_EQ(3, count);
    ListNode* node = nullptr;
    ASSERT_EQ(RES_SUCCESS, ordered_list_first(ordered, &node));
    EXPECT_EQ(&three, node->item);
    ASSERT_EQ(RES_SUCCESS, ordered_list_last(ordered, &node));
    EXPECT_EQ(&seven, node->item);

    // A separate record with an equal key is enough to search with; the name plays no part.
    const Keyed key{5, ""};
    ASSERT_EQ(RES_SUCCESS, ordered_list_find(ordered, &node, compare_keys, &key, nullptr));
    EXPECT_EQ(&five, node->item);
    const Keyed absent{6, ""};
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND,
              ordered_list_find(ordered, &node, compare_keys, &absent, nullptr));

    int visits = 0;
    // The first visit counts to 1 and returns true, the second counts to 2 and returns false, so
    // the third item is not visited.
    auto visit = [](void*, void* context) -> int { return ++*static_cast<int*>(context) < 2; };
    ASSERT_EQ(RES_SUCCESS, ordered_list_for_each(ordered, visit, &visits));
    EXPECT_EQ(2, visits);

    // The search for 6 failed, so node has to be found again before it can be passed to remove.
    ASSERT_EQ(RES_SUCCESS, ordered_list_find(ordered, &node, compare_keys, &key, nullptr));
    ASSERT_EQ(RES_SUCCESS, ordered_list_remove(ordered, node));
    EXPECT_EQ((std::vector<int>{3, 7}), keys_of(ordered));

    void* out = nullptr;
    ASSERT_EQ(RES_SUCCESS, ordered_list_pop_front(ordered, &out));
    EXPECT_EQ(&three, out);
    ASSERT_EQ(RES_SUCCESS, ordered_list_pop_back(ordered, &out));
    EXPECT_EQ(&seven, out);
    // The list is empty by now: the pop still succeeds, and null replaces the address left from
    // the pop before.
    ASSERT_EQ(RES_SUCCESS, ordered_list_pop_back(ordered, &out));
    EXPECT_EQ(nullptr, out);

    insert_all({&five, &three}, true);
    auto drop_all = [](void*, void*) -> int { return 0; };
    ASSERT_EQ(RES_SUCCESS, ordered_list_remove_if(ordered, drop_all, nullptr));
    EXPECT_TRUE(keys_of(ordered).empty());
}

// Apart from the null node passed to remove, the other arguments are usable, so the refusals come
// from the null handle.
TEST(OrderedList, ListOperationsRefuseANullOrderedList) {
    ListNode* node = nullptr;
    std::int32_t count = 0;
    void* out = nullptr;
    const Keyed key{1, ""};
    auto visit = [](void*, void*) -> int { return 1; };
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_first(nullptr, &node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_last(nullptr, &node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_count(nullptr, &count));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_pop_front(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_pop_back(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_remove(nullptr, node));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_find(nullptr, &node, compare_keys, &key, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_remove_if(nullptr, visit, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, ordered_list_for_each(nullptr, visit, nullptr));
}
