// Its own program: it replaces the global allocation functions to see how
// much a read asks for at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "patch_library/patch.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largestRequest{0};

void note(std::size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    std::size_t seen = largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t size)
{
    note(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A patch text from outside (a host's saved state, a file) may be mostly
// notes: reading it must not ask for much more than the text itself takes.
TEST(PatchReadMemory, LongNotesCostNoMoreThanTheirText)
{
    const std::string head = "1 : mvol = 0.5000000000000000000000000000000000000000\n"
                             "2 : vco1 = vcf1\n"
                             "4 : PatchName = Long notes\n"
                             "7 : PatchNotes = ";
    for (std::size_t notesSize : {std::size_t(1) << 16, std::size_t(4) << 20}) {
        SCOPED_TRACE(notesSize);
        std::string text = head + std::string(notesSize, 'n') + "\n";
        QYXUKTMk7Patch patch("0", "", "/nonexistent", '/', "", "", "");
        largestRequest = 0;
        watching = true;
        patch.readPatch(text);
        watching = false;
        EXPECT_LE(largestRequest.load(), text.size() + 64);
        ASSERT_EQ(patch.items.size(), 2u);
        EXPECT_EQ(patch.items[0].realValue, 0.5);
        EXPECT_EQ(patch.patchNotes.size(), notesSize);
    }
}

}  // namespace
