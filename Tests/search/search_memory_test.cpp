// The large blocks of the search (hash table, thread records) and the
// platform blocks behind them: freeing one gives its memory back to the
// system, so changing Threads and Hash between searches does not leave the
// process larger each time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/settings.h"
#include "platform/memory.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search_fixture.h"

namespace {

// Resident pages of [block, block + bytes); 0 as well when the range is no
// longer mapped at all.
size_t resident_pages(const void* block, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(block) + bytes;
  size_t pages = (end - first + page - 1) / page;
  std::vector<unsigned char> in_core(pages);
  if (mincore(reinterpret_cast<void*>(first), pages * page, in_core.data()) != 0) {
    EXPECT_EQ(errno, ENOMEM) << "mincore failed for another reason than an unmapped range";
    return 0;
  }
  size_t resident = 0;
  for (unsigned char c : in_core) resident += c & 1;
  return resident;
}

// Resident pages of [block, block + bytes) that do not lie in
// [other, other + other_bytes).
size_t resident_outside(const void* block, size_t bytes, const void* other, size_t other_bytes) {
  uintptr_t b = reinterpret_cast<uintptr_t>(block), e = b + bytes;
  uintptr_t ob = reinterpret_cast<uintptr_t>(other), oe = ob + other_bytes;
  if (oe <= b || ob >= e) return resident_pages(block, bytes);
  size_t resident = 0;
  if (ob > b) resident += resident_pages(block, ob - b);
  if (oe < e) resident += resident_pages(reinterpret_cast<const void*>(oe), e - oe);
  return resident;
}

class SearchMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { search_test::reset_settings(); }
  void TearDown() override {
    search_test::reset_settings();
    testing::internal::CaptureStdout();
    tt_allocate();
    testing::internal::GetCapturedStdout();
  }
};

// Sizes back and forth, as an interface does when it sets Hash for each
// game: every table that was replaced is gone from memory.
TEST_F(SearchMemoryTest, ReplacedHashTableIsGivenBack) {
  const int32_t sizes[] = {16, 1, 16, 1, 8, 16};
  const size_t huge_page = size_t(2) << 20;
  for (int32_t mb : sizes) {
    const TTSlot* old_table = tt_table;
    const size_t old_bytes = (static_cast<size_t>(tt_entries) + TT_SPARE_ENTRIES) * sizeof(TTSlot);
    options.Hash = mb;
    testing::internal::CaptureStdout();
    const int allocated = tt_allocate();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(allocated, 1);
    ASSERT_EQ(tt_entries, static_cast<uint32_t>(mb) * 65536u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tt_table) % huge_page, 0u) << "the table starts on a 2 MB boundary";
    // The new table may lie where the old one was, and its last huge page
    // reaches past its end; the rest must be gone.
    const size_t new_bytes =
        ((static_cast<size_t>(tt_entries) + TT_SPARE_ENTRIES) * sizeof(TTSlot) + huge_page - 1) & ~(huge_page - 1);
    EXPECT_EQ(resident_outside(old_table, old_bytes, tt_table, new_bytes), 0u) << "the table before " << mb << " MB";
  }
}

// Records of helper threads come and go with Threads; a deleted record
// leaves nothing resident, the first time and every later time.
TEST_F(SearchMemoryTest, DeletedThreadRecordIsGivenBack) {
  for (int round = 0; round < 3; ++round) {
    SearchThread* t = new (std::nothrow) SearchThread();
    ASSERT_NE(t, nullptr);
    // Value-initialised: the record starts zero, as the search expects.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(t->eval_cache);
    EXPECT_EQ(std::count(bytes, bytes + sizeof(t->eval_cache), 0), static_cast<long>(sizeof(t->eval_cache)));
    EXPECT_EQ(t->nodes.load(), 0u);
    EXPECT_GT(resident_pages(t, sizeof(SearchThread)), sizeof(SearchThread) / 2 / 4096);
    delete t;
    EXPECT_EQ(resident_pages(t, sizeof(SearchThread)), 0u) << "round " << round;
  }
}

TEST(PlatformMemory, LargeBlocksAlignedZeroAndRefusedBeyondTheMachine) {
  const size_t sizes[] = {1, 4096, (size_t(2) << 20) - 1, (size_t(2) << 20) + 1, size_t(5) << 20};
  for (size_t bytes : sizes) {
    auto* block = static_cast<unsigned char*>(platform::allocate_large(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t(2) << 20), 0u) << bytes;
    EXPECT_EQ(block[0] | block[bytes - 1], 0) << bytes;
    memset(block, 0x5a, bytes);  // every byte asked for is writable
    platform::free_large(block, bytes);
    EXPECT_EQ(resident_pages(block, bytes), 0u) << bytes;

    auto* pages = static_cast<unsigned char*>(platform::allocate_pages(bytes));
    ASSERT_NE(pages, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % 4096, 0u) << bytes;
    EXPECT_EQ(pages[0] | pages[bytes - 1], 0) << bytes;
    memset(pages, 0x5a, bytes);
    platform::free_pages(pages, bytes);
    EXPECT_EQ(resident_pages(pages, bytes), 0u) << bytes;
  }
  // More than the machine has is refused at once rather than granted and
  // failing while the block is cleared; so is a size that overflows.
  const uint64_t physical = platform::physical_memory();
  ASSERT_GT(physical, 0u);
  EXPECT_EQ(platform::allocate_large(static_cast<size_t>(physical) + 1), nullptr);
  EXPECT_EQ(platform::allocate_pages(static_cast<size_t>(physical) + 1), nullptr);
  EXPECT_EQ(platform::allocate_large(SIZE_MAX), nullptr);
  EXPECT_EQ(platform::allocate_pages(SIZE_MAX), nullptr);
  platform::free_large(nullptr, 100);
  platform::free_pages(nullptr, 100);
}

}  // namespace
