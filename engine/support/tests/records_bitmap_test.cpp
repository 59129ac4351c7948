/*
 * Checks a resizable set of record numbers, counted from 1 and stored in 32-bit words, against
 * sets written out by hand and against a simple model. Table tests build a bitmap, run one
 * operation or search, and compare the members found by FindNext with the separately computed
 * GetCount. Many cases sit on word borders or in a partly used last word, where bits beyond the
 * size must never become visible. The closing test drives random operations through the bitmap and
 * a vector of bools side by side and compares both after each step.
 */
#include "engine/support/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace korvex {
namespace {

// The size has to be set first, because SetBit ignores records outside it. Nothing is cleared
// here, so a bitmap that already holds records keeps those within the new size.
void Fill(TRecordsBitmap& bitmap, int32_t size, const std::set<int32_t>& records) {
  bitmap.SetSize(size);
  for (int32_t r : records) bitmap.SetBit(r);
}

// Walks upwards from 0, with FindNext moving r to each member in turn until it fails. The result
// rests on FindNext alone, which is why the tests check GetCount as well.
std::set<int32_t> Members(const TRecordsBitmap& bitmap) {
  std::set<int32_t> members;
  int32_t r = 0;
  while (bitmap.FindNext(r)) members.insert(r);
  return members;
}

TEST(RecordsBitmap, NewBitmapIsEmpty) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.Size(), 0);
  EXPECT_EQ(bitmap.Capacity(), 0);
  EXPECT_EQ(bitmap.WordCount(), 0);
  EXPECT_EQ(bitmap.BufferSize(), 0);
  EXPECT_EQ(bitmap.GetCount(), 0);
  // 0 and 1 are the outermost start positions for size 0: one below the first record and one above
  // the last.
  int32_t r = 0;
  EXPECT_FALSE(bitmap.FindNext(r));
  r = 1;
  EXPECT_FALSE(bitmap.FindPrior(r));
}

TEST(RecordsBitmap, SizeSetsCapacityWordsAndTail) {
  struct Case {
    int32_t size, capacity, words, tail;
  };
  // Capacity is the size rounded up to whole words, and the tail is the number of records in a
  // partly used last word. Size 33 needs 2 words, so its capacity is 64 and its tail 1; an exact
  // multiple such as 32 has tail 0, not 32.
  const Case cases[] = {{0, 0, 0, 0},    {1, 32, 1, 1},    {31, 32, 1, 31}, {32, 32, 1, 0},
                        {33, 64, 2, 1},  {100, 128, 4, 4}, {128, 128, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TRecordsBitmap bitmap;
    bitmap.SetSize(c.size);
    EXPECT_EQ(bitmap.Capacity(), c.capacity);
    EXPECT_EQ(bitmap.WordCount(), c.words);
    EXPECT_EQ(bitmap.TailBits(), c.tail);
    EXPECT_EQ(bitmap.BufferSize(), c.capacity / 8);
    EXPECT_EQ(bitmap.GetCount(), 0);
  }
}

// The set operations and size changes, each with the set it must leave.
TEST(RecordsBitmap, OperationCases) {
  // Each run starts from a new, empty bitmap. The count is stated apart from the set, so stray
  // bits that a search skips but a count includes still show.
  struct Case {
    const char* name;
    std::function<void(TRecordsBitmap&)> run;
    std::set<int32_t> expected;
    int32_t expected_count;
  };
  std::set<int32_t> all100;
  for (int32_t r = 1; r <= 100; ++r) all100.insert(r);
  std::set<int32_t> all33;
  for (int32_t r = 1; r <= 33; ++r) all33.insert(r);

  const Case cases[] = {
      {"SetAll on size 100 fills 100, not 128",
       [](TRecordsBitmap& b) {
         b.SetSize(100);
         b.SetAll();
       },
       all100, 100},
      {"Invert of an empty size 33",
       [](TRecordsBitmap& b) {
         b.SetSize(33);
         // Size 33 uses one bit of its second word. If the inversion left the other 31 bits set,
         // the count would be 64.
         b.Invert();
       },
       all33, 33},
      {"Invert twice restores",
       [](TRecordsBitmap& b) {
         // 32 and 33 lie on either side of a word border, 64 ends the second word, and 70 is the
         // last record of a partly used third one.
         Fill(b, 70, {1, 32, 33, 64, 70});
         b.Invert();
         b.Invert();
       },
       {1, 32, 33, 64, 70}, 5},
      {"ClearAll",
       [](TRecordsBitmap& b) {
         Fill(b, 70, {1, 32, 33, 64, 70});
         b.ClearAll();
       },
       {}, 0},
      {"shrinking from 10 to 5 drops the records above 5",
       [](TRecordsBitmap& b) {
         Fill(b, 10, {3, 5, 8, 10});
         b.SetSize(5);
       },
       {3, 5}, 2},
      {"growing back shows nothing above 5",
       [](TRecordsBitmap& b) {
         Fill(b, 10, {3, 5, 8, 10});
         b.SetSize(5);
         // Sizes 5 and 10 share one word, so 8 and 10 would come back here if their bits had
         // outlived the shrinking.
         b.SetSize(10);
       },
       {3, 5}, 2},
      {"shrinking across words clears whole words",
       [](TRecordsBitmap& b) {
         Fill(b, 200, {1, 31, 32, 33, 64, 65, 150, 200});
         // Size 200 takes 7 words and size 33 takes 2. Records 65, 150 and 200 go with the dropped
         // words, while 64 must be cleared inside the second word, which is kept for record 33.
         b.SetSize(33);
         b.SetSize(200);
       },
       {1, 31, 32, 33}, 4},
      {"AndWith {1,2,3} and {2,3,4}",
       [](TRecordsBitmap& b) {
         Fill(b, 10, {1, 2, 3});
         TRecordsBitmap other;
         Fill(other, 10, {2, 3, 4});
         b.AndWith(other);
       },
       {2, 3}, 2},
      {"OrWith {1,2,3} and {2,3,4}",
       [](TRecordsBitmap& b) {
         Fill(b, 10, {1, 2, 3});
         TRecordsBitmap other;
         Fill(other, 10, {2, 3, 4});
         b.OrWith(other);
       },
       {1, 2, 3, 4}, 4},
      {"OrWith a larger bitmap adds nothing beyond the size",
       [](TRecordsBitmap& b) {
         Fill(b, 10, {1});
         TRecordsBitmap other;
         Fill(other, 40, {10, 11, 20, 40});
         b.OrWith(other);
         // Growing uncovers anything the union left beyond size 10. Records 11 and 20 share the
         // first word with 10, and 40 lies in a word the smaller bitmap did not have.
         b.SetSize(40);
       },
       {1, 10}, 2},
      {"Assign takes size and bits",
       [](TRecordsBitmap& b) {
         Fill(b, 300, {1, 299, 300});
         TRecordsBitmap other;
         Fill(other, 40, {7, 40});
         b.Assign(other);
         EXPECT_EQ(b.Size(), 40);
         // Going back to the old size shows that 299 and 300 did not survive the assignment.
         b.SetSize(300);
       },
       {7, 40}, 2},
      {"ClearBit removes one record",
       [](TRecordsBitmap& b) {
         Fill(b, 64, {5, 32, 33});
         b.ClearBit(32);
       },
       {5, 33}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordsBitmap bitmap;
    c.run(bitmap);
    EXPECT_EQ(Members(bitmap), c.expected);
    EXPECT_EQ(bitmap.GetCount(), c.expected_count);
  }
}

TEST(RecordsBitmap, NavigationCases) {
  struct Case {
    const char* name;
    int32_t size;
    std::set<int32_t> records;  // empty with all = true means every record
    bool all;
    bool forward;
    // The start itself is excluded: a forward search looks above it and a backward one below it,
    // so 0 and size + 1 take in every record. The count picks the n-th hit; from 0 in {5, 40} the
    // second hit is 40.
    int32_t from, count;
    std::optional<int32_t> expected;
  };
  const std::set<int32_t> two = {5, 40};
  // In a full bitmap the answer is plain arithmetic: the 3rd record above 31 is 34, reached across
  // the border between 32 and 33, and the 40th below 65 is 65 - 40 = 25. The sparse cases make the
  // search pass over words with no bits set.
  const Case cases[] = {
      {"next from 0", 64, two, false, true, 0, 1, 5},
      {"next from 5", 64, two, false, true, 5, 1, 40},
      {"next second from 0", 64, two, false, true, 0, 2, 40},
      {"next from 40", 64, two, false, true, 40, 1, std::nullopt},
      {"next third from 0", 64, two, false, true, 0, 3, std::nullopt},
      {"next from size", 64, two, false, true, 64, 1, std::nullopt},
      {"prior from 65", 64, two, false, false, 65, 1, 40},
      {"prior second from 65", 64, two, false, false, 65, 2, 5},
      {"prior third from 65", 64, two, false, false, 65, 3, std::nullopt},
      {"prior from 40", 64, two, false, false, 40, 1, 5},
      {"prior from 5", 64, two, false, false, 5, 1, std::nullopt},
      {"prior from 1", 64, two, false, false, 1, 1, std::nullopt},
      {"full: next 40th from 0", 64, {}, true, true, 0, 40, 40},
      {"full: next 64th from 0", 64, {}, true, true, 0, 64, 64},
      {"full: next 65th from 0", 64, {}, true, true, 0, 65, std::nullopt},
      {"full: next 3rd from 31", 64, {}, true, true, 31, 3, 34},
      {"full: prior 40th from 65", 64, {}, true, false, 65, 40, 25},
      {"full: prior 64th from 65", 64, {}, true, false, 65, 64, 1},
      {"full: prior 2nd from 33", 64, {}, true, false, 33, 2, 31},
      {"full, partial last word: prior from size + 1", 70, {}, true, false, 71, 1, 70},
      {"full, partial last word: next 70th", 70, {}, true, true, 0, 70, 70},
      {"far apart over zero words", 1000, {1, 999}, false, true, 1, 1, 999},
      {"far apart backwards", 1000, {1, 999}, false, false, 999, 1, 1},
      {"count 0 finds nothing", 64, two, false, true, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordsBitmap bitmap;
    // For the full cases the set is empty, so this just sets the size and SetAll does the rest.
    Fill(bitmap, c.size, c.records);
    if (c.all) bitmap.SetAll();
    int32_t r = c.from;
    const bool found = c.forward ? bitmap.FindNext(r, c.count) : bitmap.FindPrior(r, c.count);
    EXPECT_EQ(found, c.expected.has_value());
    EXPECT_EQ(r, c.expected.value_or(c.from)) << "a failed search leaves the record unchanged";
  }
}

TEST(RecordsBitmap, RecordsOutsideTheSizeTouchNothing) {
  TRecordsBitmap bitmap;
  Fill(bitmap, 40, {1, 40});
  bitmap.SetBit(0);
  // Record 41 is outside size 40 but inside the capacity of 64, so a missing range check would set
  // a real bit. The later growth to 64 would reveal it.
  bitmap.SetBit(41);
  bitmap.SetBit(-5);
  bitmap.ClearBit(41);
  EXPECT_FALSE(bitmap.GetBit(0));
  EXPECT_FALSE(bitmap.GetBit(41));
  EXPECT_EQ(Members(bitmap), (std::set<int32_t>{1, 40}));
  bitmap.SetSize(64);
  EXPECT_EQ(Members(bitmap), (std::set<int32_t>{1, 40})) << "bit 41 must not have been set";

  // -1 and 66 lie beyond even the outermost useful starts, 0 and 65. Both searches fail although
  // the bitmap has members in their direction.
  int32_t r = -1;
  EXPECT_FALSE(bitmap.FindNext(r));
  r = 66;
  EXPECT_FALSE(bitmap.FindPrior(r));

  // A smaller other bitmap: its missing words count as empty.
  TRecordsBitmap small;
  Fill(small, 10, {1});
  // Record 40 is in the second word and the small bitmap has just one, so the intersection must
  // clear it.
  bitmap.AndWith(small);
  EXPECT_EQ(Members(bitmap), (std::set<int32_t>{1}));
}

TEST(RecordsBitmap, BlockNeverShrinksAndZeroFreesIt) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(1000);
  // 1000 records round up to 32 words, which is 128 bytes.
  EXPECT_EQ(bitmap.BufferSize(), 128);
  bitmap.SetSize(10);
  EXPECT_EQ(bitmap.BufferSize(), 128);
  EXPECT_EQ(bitmap.WordCount(), 1);
  bitmap.SetBufferSize(16);
  EXPECT_EQ(bitmap.BufferSize(), 128);
  // A request above the present block is rounded up to whole 4-byte words: 130 becomes 132.
  bitmap.SetBufferSize(130);
  EXPECT_EQ(bitmap.BufferSize(), 132);

  bitmap.SetBufferSize(0);
  EXPECT_EQ(bitmap.BufferSize(), 0);
  EXPECT_EQ(bitmap.Size(), 0) << "a bitmap without a block covers nothing";
  // The bitmap stays usable after its block is freed; a new size allocates again.
  bitmap.SetSize(50);
  bitmap.SetBit(50);
  EXPECT_EQ(bitmap.GetCount(), 1);
}

TEST(RecordsBitmap, SizeLimits) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(-3);
  EXPECT_EQ(bitmap.Size(), 0);
  // Rounded up to whole words this size would be 2147483648, one more than int32_t can hold. The
  // size must be unchanged after the throw.
  EXPECT_THROW(bitmap.SetSize(std::numeric_limits<int32_t>::max()), std::length_error);
  EXPECT_EQ(bitmap.Size(), 0);
}

// Random operations against a model; after every step the bitmap must agree
// with the model bit by bit and in its counts and geometry.
TEST(RecordsBitmap, AgreesWithAModelUnderRandomOperations) {
  // The fixed seed repeats the same sequence in each run with the same standard library, so a
  // failing step can be reproduced.
  std::mt19937 random(20240611);
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  TRecordsBitmap bitmap;
  std::vector<bool> model;  // model[r - 1] for record r
  int32_t largest_buffer = 0;

  // Fills a second bitmap and its model alike, with about a third of the records set.
  auto make_other = [&](int32_t size, std::vector<bool>& other_model, TRecordsBitmap& other) {
    other.SetSize(size);
    other_model.assign(size, false);
    for (int32_t r = 1; r <= size; ++r) {
      if (pick(0, 2) == 0) {
        other.SetBit(r);
        other_model[r - 1] = true;
      }
    }
  };

  for (int step = 0; step < 4000; ++step) {
    const int32_t size = static_cast<int32_t>(model.size());
    const int op = pick(0, 11);
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " size " << size);
    switch (op) {
      case 0: {  // resize, mostly small
        // One resize in four jumps to any size up to 400; the others move by at most 40, which
        // often stays in the same or a neighbouring word.
        const int32_t n = pick(0, 3) == 0 ? pick(0, 400) : std::max(0, size + pick(-40, 40));
        bitmap.SetSize(n);
        model.resize(n, false);
        break;
      }
      case 1:
      case 2:
        // An empty range such as pick(1, 0) is not allowed for the distribution, so size 0 is
        // skipped.
        if (size > 0) {
          const int32_t r = pick(1, size);
          bitmap.SetBit(r);
          model[r - 1] = true;
        }
        break;
      case 3:
        if (size > 0) {
          const int32_t r = pick(1, size);
          bitmap.ClearBit(r);
          model[r - 1] = false;
        }
        break;
      case 4:
        bitmap.Invert();
        model.flip();
        break;
      case 5:
        if (pick(0, 3) == 0) {
          bitmap.SetAll();
          model.assign(size, true);
        } else {
          bitmap.ClearAll();
          model.assign(size, false);
        }
        break;
      case 6:
      case 7: {
        TRecordsBitmap other;
        std::vector<bool> other_model;
        // The other bitmap has the same size or up to 70 records more, never fewer, because the
        // model loops below read other_model up to this bitmap's size.
        make_other(size + (pick(0, 1) ? 0 : pick(0, 70)), other_model, other);
        if (op == 6) {
          bitmap.AndWith(other);
          for (int32_t i = 0; i < size; ++i) model[i] = model[i] && other_model[i];
        } else {
          bitmap.OrWith(other);
          for (int32_t i = 0; i < size; ++i) model[i] = model[i] || other_model[i];
        }
        break;
      }
      case 8: {
        TRecordsBitmap other;
        std::vector<bool> other_model;
        make_other(pick(0, 300), other_model, other);
        bitmap.Assign(other);
        model = other_model;
        break;
      }
      case 9:
      case 10: {  // FindNext against the model
        // The start may be anything from 0 to the size, so the search below can also begin at the
        // last record and find nothing.
        const int32_t from = pick(0, size);
        const int32_t count = pick(1, 70);
        std::optional<int32_t> expected;
        int32_t seen = 0;
        for (int32_t r = from + 1; r <= size && !expected; ++r) {
          // The hit counter advances just for set records, since the right side of && is skipped
          // for the others.
          if (model[r - 1] && ++seen == count) expected = r;
        }
        int32_t r = from;
        ASSERT_EQ(bitmap.FindNext(r, count), expected.has_value());
        ASSERT_EQ(r, expected.value_or(from));
        break;
      }
      default: {  // FindPrior against the model
        // Starts run from 1 to size + 1, a valid range even for an empty bitmap.
        const int32_t from = pick(1, size + 1);
        const int32_t count = pick(1, 70);
        std::optional<int32_t> expected;
        int32_t seen = 0;
        for (int32_t r = from - 1; r >= 1 && !expected; --r) {
          if (model[r - 1] && ++seen == count) expected = r;
        }
        int32_t r = from;
        ASSERT_EQ(bitmap.FindPrior(r, count), expected.has_value());
        ASSERT_EQ(r, expected.value_or(from));
        break;
      }
    }

    // Read again from the model, because a resize or an assignment has made the size taken at the
    // top of the step stale.
    const int32_t n = static_cast<int32_t>(model.size());
    ASSERT_EQ(bitmap.Size(), n);
    ASSERT_EQ(bitmap.TailBits(), n % 32);
    // For n = 100 this gives 131 / 32 * 32 = 128.
    ASSERT_EQ(bitmap.Capacity(), (n + 31) / 32 * 32);
    ASSERT_EQ(bitmap.WordCount(), bitmap.Capacity() / 32);
    // Holds across Assign from a smaller bitmap too; the loop never calls SetBufferSize(0), the
    // one call seen to free the block.
    ASSERT_GE(bitmap.BufferSize(), largest_buffer) << "the block never shrinks";
    largest_buffer = bitmap.BufferSize();
    int32_t count = 0;
    for (int32_t r = 1; r <= n; ++r) {
      ASSERT_EQ(bitmap.GetBit(r), static_cast<bool>(model[r - 1])) << "record " << r;
      count += model[r - 1];
    }
    ASSERT_EQ(bitmap.GetCount(), count);
  }
}

}  // namespace
}  // namespace korvex
